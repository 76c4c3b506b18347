#pragma once

#include "app/preferences/preferences.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGridLayout;
class QGroupBox;
class QSpinBox;
class QVBoxLayout;

// The modal preferences dialog: shows a preference map in its widgets and reads one back.
class OMBR_PrefsDialog : public QDialog
{
    Q_OBJECT
public:
    // processorThreads bounds "Processing threads" (1 to N); by default the machine's thread count.
    explicit OMBR_PrefsDialog(QWidget *parent = nullptr, int processorThreads = idealThreads());
    ~OMBR_PrefsDialog() override;

    void setDialogFromPreferences(const PreferenceMap &preferences);
    PreferenceMap preferencesFromDialog() const;

    static int idealThreads();

    QVBoxLayout *mainLayout;
    QGridLayout *otherGrid;
    QGridLayout *outputGrid;
    QGroupBox *outputGroup;
    QGroupBox *otherGroup;
    QComboBox *updatesCombo;
    QComboBox *compressionCombo;
    QComboBox *dataMaxCombo;
    QCheckBox *subtractBlackCheck;
    QCheckBox *embedProfileCheck;
    QComboBox *debugLogCombo;
    QSpinBox *fontSizeSpin;
    QSpinBox *threadsSpin;
    QDialogButtonBox *buttonBox;

private:
    // The value the widget of key shows for the map's value.
    int shown(const PreferenceMap &p, const char *key) const;

    int processorThreads;
};
