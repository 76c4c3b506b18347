#pragma once

#include <QSettings>
#include <QStringList>

// The program's arguments: QCoreApplication::arguments() without the program's own name (Qt has
// already taken its own options), with native separators turned into "/".
QStringList desktopArguments();

// The settings store: Qt's native store under the application's organisation and name, an INI
// file in the user's XDG config folder. Build it as a local object where settings are read or
// written; writes reach the file at the latest when it is destroyed.
class OMBR_Settings : public QSettings
{
public:
    OMBR_Settings() = default;
};
