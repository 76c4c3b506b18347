#pragma once

#include <QSettings>

// The program's settings store: organisation "Korvel LLC", application "Ombrelix", Qt's native
// format in the user scope (on Linux an INI file in the user's XDG config folder). Built as a local
// object by each operation that reads or writes settings; writes reach the file at the latest when
// it is destroyed.
class OMBR_Settings : public QSettings
{
public:
    OMBR_Settings();
    ~OMBR_Settings() override;
};
