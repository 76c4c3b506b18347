#pragma once

#include <QSettings>

// The program's settings store: organisation "Korvel LLC", application "Ombrelix", native format,
// user scope. Built as a local object by each operation that reads or writes settings.
class OMBR_Settings : public QSettings
{
public:
    OMBR_Settings();
    ~OMBR_Settings() override;
};
