#pragma once

#include "common/progress_watch.h"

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

// Waits for a started program to end; false when it did not start, or when it still runs once
// neither it nor this process works any more (see progress::Watch). expectedMs is how long it may
// take on an idle machine.
inline bool waitForProgramEnd(QProcess &p, int expectedMs = 60000, const char *file = __builtin_FILE(),
                              int line = __builtin_LINE())
{
    if (p.state() == QProcess::Starting)
        p.waitForStarted(-1);
    if (p.error() == QProcess::FailedToStart)
        return false;
    progress::Watch watch(file, line, expectedMs);
    while (!p.waitForFinished(100) && p.state() != QProcess::NotRunning) {
        if (!watch.goOn())
            return false;
    }
    return true;
}

// Runs a program to its end and returns what it wrote; status gets its exit code, or -1 when it
// did not start, crashed or did not finish.
inline QByteArray runProgram(const QString &program, const QStringList &args, int *status, const ProgramOutput &output)
{
    QProcess p;
    if (output.withErrors)
        p.setProcessChannelMode(QProcess::MergedChannels);
    if (!output.file.isEmpty())
        p.setStandardOutputFile(output.file);
    p.start(program, args);
    const bool finished = waitForProgramEnd(p);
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
