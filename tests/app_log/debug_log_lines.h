#pragma once

#include "app/log/debug_log.h"

#include <QMutexLocker>
#include <QStringList>

// The debug log's recorded lines now, oldest first.
inline QStringList debugLogLinesNow()
{
    QMutexLocker lock(&debugLogMutex);
    QStringList out;
    for (const QString &l : qAsConst(debugLogLines))
        out << l;
    return out;
}
