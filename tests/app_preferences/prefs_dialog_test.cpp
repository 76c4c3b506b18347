/*
 * Checks the preferences dialog as a converter between a preference map and its widgets, and as a
 * modal dialog that is accepted or rejected. Values go in through setDialogFromPreferences(), are
 * limited by what each widget can show, and come out through preferencesFromDialog(). The thread
 * limit is passed to the constructor, so the tests do not depend on the processor they run on.
 * Layout and texts are read from the real widgets, and the last test drives the dialog through its
 * buttons, the Escape key and close().
 */
#include "app/preferences/prefs_dialog.h"

#include "common/modal.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <functional>

namespace {

// Collects the texts in order, because the position of an item is the number stored for it.
// Reordering the items would change the meaning of stored preferences.
QStringList itemsOf(const QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// The text of the label or check box in a grid cell, or the widget's class name.
QString cellText(const QGridLayout *grid, int row, int column)
{
    // Both an empty cell and a cell that holds a layout or spacer instead of a widget give an
    // empty text.
    QLayoutItem *item = grid->itemAtPosition(row, column);
    if (!item || !item->widget())
        return QString();
    if (auto *label = qobject_cast<QLabel *>(item->widget()))
        return label->text();
    if (auto *check = qobject_cast<QCheckBox *>(item->widget()))
        return check->text();
    return QString::fromLatin1(item->widget()->metaObject()->className());
}

// The dialog is never shown: the conversion needs only its widgets. A new dialog for each call
// keeps one case from leaving values behind for the next.
PreferenceMap throughDialog(const PreferenceMap &in, int threads)
{
    OMBR_PrefsDialog dialog(nullptr, threads);
    dialog.setDialogFromPreferences(in);
    return dialog.preferencesFromDialog();
}

} // namespace

TEST(PrefsDialog, WidgetsTextsAndRanges)
{
    OMBR_PrefsDialog dialog(nullptr, 8);
    // Qt can add a help button to dialog title bars, so the flag must have been removed.
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(dialog.outputGroup->title(), "Output DNG Settings");
    EXPECT_EQ(dialog.otherGroup->title(), "Other settings");
    EXPECT_EQ(dialog.mainLayout->indexOf(dialog.outputGroup), 0);
    EXPECT_EQ(dialog.mainLayout->indexOf(dialog.otherGroup), 1);
    // The buttons stay below the settings, which scroll where the dialog is kept small.
    EXPECT_EQ(dialog.mainLayout->indexOf(dialog.buttonBox), -1);
    // indexOf() gives -1 for a widget that a layout does not hold directly. The buttons are
    // therefore the second entry of the dialog's own layout, outside the one with the two groups.
    EXPECT_EQ(dialog.layout()->indexOf(dialog.buttonBox), 1);

    EXPECT_EQ(cellText(dialog.outputGrid, 0, 0), "Compression");
    EXPECT_EQ(cellText(dialog.outputGrid, 1, 0), "Data Maximum");
    EXPECT_EQ(dialog.outputGrid->itemAtPosition(0, 1)->widget(), dialog.compressionCombo);
    EXPECT_EQ(dialog.outputGrid->itemAtPosition(1, 1)->widget(), dialog.dataMaxCombo);
    EXPECT_EQ(cellText(dialog.outputGrid, 2, 0), "Subtract black level");
    EXPECT_EQ(cellText(dialog.outputGrid, 3, 0), "Embed Adobe Standard profile");
    // The check box carries its own label, so the same widget answers for column 0, where its text
    // was read, and for column 1.
    EXPECT_EQ(dialog.outputGrid->itemAtPosition(2, 1)->widget(), dialog.subtractBlackCheck);  // spans both
    EXPECT_EQ(dialog.outputGrid->itemAtPosition(3, 1)->widget(), dialog.embedProfileCheck);

    EXPECT_EQ(cellText(dialog.otherGrid, 0, 0), "Processing threads");
    EXPECT_EQ(cellText(dialog.otherGrid, 1, 0), "Updates check frequency");
    EXPECT_EQ(cellText(dialog.otherGrid, 2, 0), "Base font size");
    EXPECT_EQ(cellText(dialog.otherGrid, 3, 0), "Debug log messages");
    EXPECT_EQ(dialog.otherGrid->itemAtPosition(0, 1)->widget(), dialog.threadsSpin);
    EXPECT_EQ(dialog.otherGrid->itemAtPosition(1, 1)->widget(), dialog.updatesCombo);
    EXPECT_EQ(dialog.otherGrid->itemAtPosition(2, 1)->widget(), dialog.fontSizeSpin);
    EXPECT_EQ(dialog.otherGrid->itemAtPosition(3, 1)->widget(), dialog.debugLogCombo);

    EXPECT_EQ(itemsOf(dialog.compressionCombo), QStringList({"compressed (lossless)", "uncompressed"}));
    EXPECT_EQ(itemsOf(dialog.dataMaxCombo),
              QStringList({"Normal White", "Specular White", "Data max (or specular)", "Data format max"}));
    EXPECT_EQ(itemsOf(dialog.updatesCombo), QStringList({"Every program run", "Every day", "Every 3 days",
                                                         "Every week", "Every 2 weeks", "Every month", "Never"}));
    EXPECT_EQ(itemsOf(dialog.debugLogCombo), QStringList({"None", "Errors", "All"}));
    // An editable combo box could hold text that matches no item and so has no number to store.
    for (const QComboBox *combo : {dialog.compressionCombo, dialog.dataMaxCombo, dialog.updatesCombo, dialog.debugLogCombo})
        EXPECT_FALSE(combo->isEditable());

    EXPECT_EQ(dialog.fontSizeSpin->minimum(), 8);
    EXPECT_EQ(dialog.fontSizeSpin->maximum(), 18);
    // Text and value differ: the unit is a suffix of the spin box, so the stored number stays 12.
    dialog.fontSizeSpin->setValue(12);
    EXPECT_EQ(dialog.fontSizeSpin->text(), "12 pt");
    EXPECT_EQ(dialog.threadsSpin->minimum(), 1);
    EXPECT_EQ(dialog.threadsSpin->maximum(), 8);
    EXPECT_EQ(dialog.threadsSpin->suffix(), "");
    // On a single processor thread the range shrinks to 1 to 1 rather than becoming empty.
    EXPECT_EQ(OMBR_PrefsDialog(nullptr, 1).threadsSpin->maximum(), 1);
}

TEST(PrefsDialog, NewDialogShowsTheDefaults)
{
    OMBR_PrefsDialog dialog(nullptr, 2);
    EXPECT_EQ(dialog.updatesCombo->currentText(), "Every week");
    EXPECT_EQ(dialog.debugLogCombo->currentText(), "None");
    EXPECT_EQ(dialog.compressionCombo->currentText(), "compressed (lossless)");
    EXPECT_EQ(dialog.dataMaxCombo->currentText(), "Specular White");
    EXPECT_FALSE(dialog.subtractBlackCheck->isChecked());
    EXPECT_TRUE(dialog.embedProfileCheck->isChecked());
    // The default size 1 is below the spin box minimum, so it shows as 8.
    EXPECT_EQ(dialog.fontSizeSpin->text(), "8 pt");
    EXPECT_EQ(dialog.threadsSpin->value(), 2);  // the default 4 on two processor threads
}

TEST(PrefsDialog, ValuesThroughTheWidgets)
{
    // Each value is one the dialog can show, so the map must come back unchanged. It also serves
    // as the base for the cases below.
    const PreferenceMap inRange{
        {"UpdatesCheckFrequency", 6}, {"DNGCompression", 1}, {"SubtractBlack", 1}, {"EmbedStandardProfile", 0},
        {"DebugLog", 2},              {"ThreadCount", 3},    {"DNGDataMax", 3},    {"StandardFontSize", 18},
    };
    EXPECT_EQ(throughDialog(inRange, 8), inRange);

    struct Case
    {
        const char *key;
        int in;
        int out;
    };
    // Spin boxes hold a number at their nearest limit: 9 threads become 8, -5 become 1, size 40
    // becomes 18. A check box reports any nonzero value as 1, including -1.
    const Case cases[] = {
        {"SubtractBlack", 2, 1},          {"EmbedStandardProfile", -1, 1}, {"ThreadCount", 9, 8},
        {"ThreadCount", 0, 1},            {"ThreadCount", -5, 1},          {"StandardFontSize", 1, 8},
        {"StandardFontSize", 7, 8},       {"StandardFontSize", 40, 18},
        // A combo value outside the items shows and stores the key's default.
        {"DNGDataMax", 4, 1},             {"DNGDataMax", -1, 1},           {"UpdatesCheckFrequency", -1, 3},
        {"UpdatesCheckFrequency", 7, 3},  {"DebugLog", 3, 0},              {"DNGCompression", 2, 0},
    };
    // One key changes per case and the whole map is compared, so correcting one value must leave
    // the other seven as they were.
    for (const Case &c : cases) {
        PreferenceMap in = inRange;
        in[c.key] = c.in;
        PreferenceMap expected = inRange;
        expected[c.key] = c.out;
        EXPECT_EQ(throughDialog(in, 8), expected) << c.key << " " << c.in;
    }

    // A map without a key shows it as 0: first item, unchecked, 8 pt, one thread.
    const PreferenceMap out = throughDialog(PreferenceMap(), 8);
    // Reading a missing key from a constant QMap also gives 0, so the zeros below prove something
    // only once the key list is known to be complete. EmbedStandardProfile shows the difference
    // from a new dialog: its default is 1, but a missing key clears the box.
    EXPECT_EQ(out.keys(), defaultPreferences().keys());
    EXPECT_EQ(out["UpdatesCheckFrequency"], 0);
    EXPECT_EQ(out["EmbedStandardProfile"], 0);
    EXPECT_EQ(out["StandardFontSize"], 8);
    EXPECT_EQ(out["ThreadCount"], 1);
}

// The same dialog is run four times in a row, so a result must not linger: the rejections follow
// an acceptance and still have to report their own outcome.
TEST(PrefsDialog, OkAcceptsCancelAndEscapeReject)
{
    OMBR_PrefsDialog dialog(nullptr, 4);
    EXPECT_EQ(execWith(dialog, [&] { dialog.buttonBox->button(QDialogButtonBox::Ok)->click(); }), QDialog::Accepted);
    EXPECT_EQ(execWith(dialog, [&] { dialog.buttonBox->button(QDialogButtonBox::Cancel)->click(); }), QDialog::Rejected);
    EXPECT_EQ(execWith(dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); }), QDialog::Rejected);
    EXPECT_EQ(execWith(dialog, [&] { dialog.close(); }), QDialog::Rejected);

    // Nothing reacts to an edit while the dialog is open: the widgets are the only state.
    dialog.setDialogFromPreferences(defaultPreferences());
    // The edit is read back without accepting the dialog, and the neighbouring value keeps its
    // default of 3. A caller therefore has to check the dialog's result before using the map,
    // since reading it works after Cancel too.
    dialog.debugLogCombo->setCurrentIndex(2);
    EXPECT_EQ(dialog.preferencesFromDialog()["DebugLog"], 2);
    EXPECT_EQ(dialog.preferencesFromDialog()["UpdatesCheckFrequency"], 3);
}
