#include "app/preferences/prefs_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

namespace {

QComboBox *makeCombo(const QStringList &items)
{
    auto *combo = new QComboBox;
    combo->addItems(items);
    return combo;
}

// The item of the key's value; a value outside the items shows, and so stores, the default.
void setComboFromPreference(QComboBox *combo, const PreferenceMap &p, const QString &key)
{
    int value = preferenceValue(p, key);
    if (value < 0 || value >= combo->count())
        value = preferenceValue(defaultPreferences(), key);
    combo->setCurrentIndex(value);
}

void addLabelled(QGridLayout *grid, int row, const QString &label, QWidget *widget)
{
    grid->addWidget(new QLabel(label), row, 0);
    grid->addWidget(widget, row, 1);
}

} // namespace

int OMBR_PrefsDialog::idealThreads()
{
    return std::max(1, QThread::idealThreadCount());
}

OMBR_PrefsDialog::OMBR_PrefsDialog(QWidget *parent, int threads)
    : QDialog(parent), processorThreads(std::max(1, threads))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    mainLayout = new QVBoxLayout(this);

    outputGroup = new QGroupBox(QStringLiteral("Output DNG Settings"));
    mainLayout->addWidget(outputGroup);
    outputGrid = new QGridLayout(outputGroup);

    otherGroup = new QGroupBox(QStringLiteral("Other settings"));
    mainLayout->addWidget(otherGroup);
    otherGrid = new QGridLayout(otherGroup);

    mainLayout->addStretch(1);

    compressionCombo = makeCombo({QStringLiteral("compressed (lossless)"), QStringLiteral("uncompressed")});
    dataMaxCombo = makeCombo({QStringLiteral("Normal White"), QStringLiteral("Specular White"),
                              QStringLiteral("Data max (or specular)"), QStringLiteral("Data format max")});
    subtractBlackCheck = new QCheckBox(QStringLiteral("Subtract black level"));
    embedProfileCheck = new QCheckBox(QStringLiteral("Embed Adobe Standard profile"));
    addLabelled(outputGrid, 0, QStringLiteral("Compression"), compressionCombo);
    addLabelled(outputGrid, 1, QStringLiteral("Data Maximum"), dataMaxCombo);
    outputGrid->addWidget(subtractBlackCheck, 2, 0, 1, 2);
    outputGrid->addWidget(embedProfileCheck, 3, 0, 1, 2);

    threadsSpin = new QSpinBox;
    threadsSpin->setRange(1, processorThreads);
    updatesCombo = makeCombo({QStringLiteral("Every program run"), QStringLiteral("Every day"),
                              QStringLiteral("Every 3 days"), QStringLiteral("Every week"),
                              QStringLiteral("Every 2 weeks"), QStringLiteral("Every month"), QStringLiteral("Never")});
    fontSizeSpin = new QSpinBox;
    fontSizeSpin->setRange(8, 18);
    fontSizeSpin->setSuffix(QStringLiteral(" pt"));
    debugLogCombo = makeCombo({QStringLiteral("None"), QStringLiteral("Errors"), QStringLiteral("All")});
    addLabelled(otherGrid, 0, QStringLiteral("Processing threads"), threadsSpin);
    addLabelled(otherGrid, 1, QStringLiteral("Updates check frequency"), updatesCombo);
    addLabelled(otherGrid, 2, QStringLiteral("Base font size"), fontSizeSpin);
    addLabelled(otherGrid, 3, QStringLiteral("Debug log messages"), debugLogCombo);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    mainLayout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    setDialogFromPreferences(defaultPreferences());
}

OMBR_PrefsDialog::~OMBR_PrefsDialog() = default;

int OMBR_PrefsDialog::clampThreads(int value) const
{
    return std::max(1, std::min(value, processorThreads));
}

void OMBR_PrefsDialog::setDialogFromPreferences(const PreferenceMap &p)
{
    setComboFromPreference(updatesCombo, p, QStringLiteral("UpdatesCheckFrequency"));
    setComboFromPreference(debugLogCombo, p, QStringLiteral("DebugLog"));
    setComboFromPreference(compressionCombo, p, QStringLiteral("DNGCompression"));
    setComboFromPreference(dataMaxCombo, p, QStringLiteral("DNGDataMax"));
    subtractBlackCheck->setChecked(preferenceValue(p, QStringLiteral("SubtractBlack")) != 0);
    embedProfileCheck->setChecked(preferenceValue(p, QStringLiteral("EmbedStandardProfile")) != 0);
    fontSizeSpin->setValue(preferenceValue(p, QStringLiteral("StandardFontSize")));
    threadsSpin->setValue(clampThreads(preferenceValue(p, QStringLiteral("ThreadCount"))));
}

PreferenceMap OMBR_PrefsDialog::preferencesFromDialog() const
{
    PreferenceMap p = defaultPreferences();
    p.insert(QStringLiteral("UpdatesCheckFrequency"), updatesCombo->currentIndex());
    p.insert(QStringLiteral("DebugLog"), debugLogCombo->currentIndex());
    p.insert(QStringLiteral("DNGCompression"), compressionCombo->currentIndex());
    p.insert(QStringLiteral("DNGDataMax"), dataMaxCombo->currentIndex());
    p.insert(QStringLiteral("SubtractBlack"), subtractBlackCheck->isChecked() ? 1 : 0);
    p.insert(QStringLiteral("EmbedStandardProfile"), embedProfileCheck->isChecked() ? 1 : 0);
    p.insert(QStringLiteral("StandardFontSize"), fontSizeSpin->value());
    p.insert(QStringLiteral("ThreadCount"), clampThreads(threadsSpin->value()));
    return p;
}
