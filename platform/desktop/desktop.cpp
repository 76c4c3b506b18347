#include "platform/desktop/desktop.h"

#include <QCoreApplication>
#include <QDir>

QStringList desktopArguments()
{
    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty())
        args.removeFirst();
    for (QString &arg : args)
        arg = QDir::fromNativeSeparators(arg);
    return args;
}
