#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// Where a program's output goes: returned (or written into file when one is given), its
// standard error with it when withErrors is set.
struct ProgramOutput
{
    QString file;
    bool withErrors = false;
};

// Runs a program to its end (at most two minutes) and returns what it wrote; status gets its
// exit code, or -1 when it did not start, crashed or did not finish.
inline QByteArray runProgram(const QString &program, const QStringList &args, int *status, const ProgramOutput &output)
{
    QProcess p;
    if (output.withErrors)
        p.setProcessChannelMode(QProcess::MergedChannels);
    if (!output.file.isEmpty())
        p.setStandardOutputFile(output.file);
    p.start(program, args);
    const bool finished = p.waitForFinished(120000);
    if (!finished) {
        p.kill();
        p.waitForFinished();
    }
    if (status)
        *status = finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

inline QByteArray runProgram(const QString &program, const QStringList &args, int *status = nullptr,
                             const QString &outputFile = QString())
{
    return runProgram(program, args, status, ProgramOutput{outputFile});
}

inline bool haveProgram(const char *name) { return !QStandardPaths::findExecutable(name).isEmpty(); }
