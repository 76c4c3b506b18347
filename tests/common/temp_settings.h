#pragma once

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

// Points the user-scope native settings store at a fresh temporary folder for the object's
// lifetime, so that the program's settings objects read and write there.
class TempSettingsStore
{
public:
    TempSettingsStore() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path()); }
    ~TempSettingsStore()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    }
    TempSettingsStore(const TempSettingsStore &) = delete;
    TempSettingsStore &operator=(const TempSettingsStore &) = delete;

    QString path() const { return dir.path(); }

private:
    QTemporaryDir dir;
};
