#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// Runs a program to its end (at most two minutes) and returns what it wrote on standard output,
// or writes that into outputFile when one is given; status gets its exit code, or -1 when it
// crashed or did not finish.
inline QByteArray runProgram(const QString &program, const QStringList &args, int *status = nullptr,
                             const QString &outputFile = QString())
{
    QProcess p;
    if (!outputFile.isEmpty())
        p.setStandardOutputFile(outputFile);
    p.start(program, args);
    p.waitForFinished(120000);
    if (status)
        *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

inline bool haveProgram(const char *name) { return !QStandardPaths::findExecutable(name).isEmpty(); }
