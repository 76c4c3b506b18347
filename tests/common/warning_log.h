/*
 * Swaps Qt's process-wide message handler for one that appends warning texts to a static list
 * under a static mutex, and puts the earlier handler back on destruction.
 */
#pragma once
// Warnings from any thread, kept while an instance lives (one instance at a time).

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

class WarningLog
{
public:
    WarningLog()
    {
        // The list is static and outlives each instance, so lines of an earlier one are dropped
        // first.
        clear();
        previous = qInstallMessageHandler(&WarningLog::handler);
    }
    ~WarningLog() { qInstallMessageHandler(previous); }
    WarningLog(const WarningLog &) = delete;
    WarningLog &operator=(const WarningLog &) = delete;

    QStringList lines() const
    {
        const QMutexLocker hold(&lock());
        return store();
    }
    void clear()
    {
        const QMutexLocker hold(&lock());
        store().clear();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        const QMutexLocker hold(&lock());
        // Messages of other types are dropped, not passed on to the previous handler.
        if (type == QtWarningMsg)
            store() << text;
    }
    static QMutex &lock()
    {
        static QMutex m;
        return m;
    }
    static QStringList &store()
    {
        static QStringList s;
        return s;
    }
    QtMessageHandler previous;
};
