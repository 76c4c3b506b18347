/*
 * Builds the preferences dialog and converts between its widgets and a preference map. The
 * constructor creates two groups of settings inside a content area, with the buttons below it,
 * then fills the widgets from the defaults so that they hold valid values before a caller supplies
 * its own map. Values go in through shown(), which corrects them for this dialog's thread bound,
 * and come out directly from the widgets. Nothing here touches the settings store: OK and Cancel
 * only end the dialog, and the caller reads the result.
 */
#include "app/preferences/prefs_dialog.h"

#include "app/widgets/content_area.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The items are added in value order, so the combo box's index is the preference value and needs
// no translation either way. The box has no parent until a grid takes it in.
QComboBox *makeCombo(const char *key)
{
    auto *combo = new QComboBox;
    combo->addItems(preferenceChoices(QLatin1String(key)));
    return combo;
}

void addLabelled(QGridLayout *grid, int row, const QString &label, QWidget *widget)
{
    // Each grid is already installed on its group box, so adding a widget also makes the group box
    // its parent and owner.
    grid->addWidget(new QLabel(label), row, 0);
    grid->addWidget(widget, row, 1);
}

} // namespace

int OMBR_PrefsDialog::idealThreads()
{
    return processorThreadCount();
}

// The thread count is raised to at least 1, which keeps the spin box's range from 1 to
// processorThreads valid.
OMBR_PrefsDialog::OMBR_PrefsDialog(QWidget *parent, int threads)
    : QDialog(parent), processorThreads(std::max(1, threads))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // The settings scroll above the buttons where the dialog is kept smaller than they are.
    auto *outer = new QVBoxLayout(this);
    auto *content = new QWidget;
    mainLayout = new QVBoxLayout(content);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new OMBR_ContentArea(content, this), 1);

    outputGroup = new QGroupBox(QStringLiteral("Output DNG Settings"));
    mainLayout->addWidget(outputGroup);
    outputGrid = new QGridLayout(outputGroup);

    otherGroup = new QGroupBox(QStringLiteral("Other settings"));
    mainLayout->addWidget(otherGroup);
    otherGrid = new QGridLayout(otherGroup);

    // The stretch takes up spare height, keeping both groups together at the top.
    mainLayout->addStretch(1);

    compressionCombo = makeCombo("DNGCompression");
    dataMaxCombo = makeCombo("DNGDataMax");
    subtractBlackCheck = new QCheckBox(QStringLiteral("Subtract black level"));
    embedProfileCheck = new QCheckBox(QStringLiteral("Embed Adobe Standard profile"));
    addLabelled(outputGrid, 0, QStringLiteral("Compression"), compressionCombo);
    addLabelled(outputGrid, 1, QStringLiteral("Data Maximum"), dataMaxCombo);
    // A check box carries its own label, so it spans both the label and the widget column.
    outputGrid->addWidget(subtractBlackCheck, 2, 0, 1, 2);
    outputGrid->addWidget(embedProfileCheck, 3, 0, 1, 2);

    threadsSpin = new QSpinBox;
    threadsSpin->setRange(1, processorThreads);
    updatesCombo = makeCombo("UpdatesCheckFrequency");
    fontSizeSpin = new QSpinBox;
    fontSizeSpin->setRange(8, 18);
    fontSizeSpin->setSuffix(QStringLiteral(" pt"));
    debugLogCombo = makeCombo("DebugLog");
    addLabelled(otherGrid, 0, QStringLiteral("Processing threads"), threadsSpin);
    addLabelled(otherGrid, 1, QStringLiteral("Updates check frequency"), updatesCombo);
    addLabelled(otherGrid, 2, QStringLiteral("Base font size"), fontSizeSpin);
    addLabelled(otherGrid, 3, QStringLiteral("Debug log messages"), debugLogCombo);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    outer->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Needs every widget above to exist, as it writes to all eight value widgets.
    setDialogFromPreferences(defaultPreferences());
    // Its whole size, not the two thirds of the screen a dialog takes at most by itself; a
    // smaller screen keeps it smaller.
    ensurePolished();
    resize(sizeHint());
}

OMBR_PrefsDialog::~OMBR_PrefsDialog() = default;

// An absent key reads 0 first and is then corrected: a missing ThreadCount shows as 1.
int OMBR_PrefsDialog::shown(const PreferenceMap &p, const char *key) const
{
    const QString k = QLatin1String(key);
    return shownPreference(k, preferenceValue(p, k), processorThreads);
}

void OMBR_PrefsDialog::setDialogFromPreferences(const PreferenceMap &p)
{
    updatesCombo->setCurrentIndex(shown(p, "UpdatesCheckFrequency"));
    debugLogCombo->setCurrentIndex(shown(p, "DebugLog"));
    compressionCombo->setCurrentIndex(shown(p, "DNGCompression"));
    dataMaxCombo->setCurrentIndex(shown(p, "DNGDataMax"));
    subtractBlackCheck->setChecked(shown(p, "SubtractBlack") != 0);
    embedProfileCheck->setChecked(shown(p, "EmbedStandardProfile") != 0);
    // The spin box's own range applies after shown(): the default 1 passes through shown()
    // unchanged and is displayed as 8.
    fontSizeSpin->setValue(shown(p, "StandardFontSize"));
    threadsSpin->setValue(shown(p, "ThreadCount"));
}

PreferenceMap OMBR_PrefsDialog::preferencesFromDialog() const
{
    // All eight table keys are replaced below, so no default remains in the result. A new
    // preference needs a line here and one in setDialogFromPreferences(), or its default is
    // returned whatever map was shown.
    PreferenceMap p = defaultPreferences();
    p.insert(QStringLiteral("UpdatesCheckFrequency"), updatesCombo->currentIndex());
    p.insert(QStringLiteral("DebugLog"), debugLogCombo->currentIndex());
    p.insert(QStringLiteral("DNGCompression"), compressionCombo->currentIndex());
    p.insert(QStringLiteral("DNGDataMax"), dataMaxCombo->currentIndex());
    p.insert(QStringLiteral("SubtractBlack"), subtractBlackCheck->isChecked() ? 1 : 0);
    p.insert(QStringLiteral("EmbedStandardProfile"), embedProfileCheck->isChecked() ? 1 : 0);
    p.insert(QStringLiteral("StandardFontSize"), fontSizeSpin->value());
    p.insert(QStringLiteral("ThreadCount"), threadsSpin->value());
    return p;
}
