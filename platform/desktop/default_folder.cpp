/*
 * Chooses the start-up folder by looking at the disk on each call, and can make it the directory
 * from which relative paths resolve.
 */
#include "platform/desktop/default_folder.h"

#include <QDir>
#include <QFileInfo>

QString defaultFolder(const QString &home)
{
    if (!home.isEmpty() && QFileInfo(home).isDir()) {
        const QString pictures = home + QStringLiteral("/Pictures");
        return QFileInfo(pictures).isDir() ? pictures : home;
    }
    return QStringLiteral("/");
}

QString defaultFolder()
{
    // An unset HOME reads as empty and leads to "/".
    return defaultFolder(qEnvironmentVariable("HOME"));
}

void setDefaultWorkingFolder()
{
    QDir::setCurrent(defaultFolder());
}
