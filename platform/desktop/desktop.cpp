/*
 * Thin wrappers over Qt for the program's arguments and for handing a URL to the desktop.
 */
#include "platform/desktop/desktop.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QUrl>

QStringList desktopArguments()
{
    QStringList args = QCoreApplication::arguments();
    // removeFirst must not be called on an empty list.
    if (!args.isEmpty())
        args.removeFirst();
    for (QString &arg : args)
        arg = QDir::fromNativeSeparators(arg);
    return args;
}

bool openWithDesktopProgram(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}
