#include "app/log/debug_log.h"
#include "app/preferences/preferences.h"
#include "app/preferences/prefs_dialog.h"
#include "app/preferences/settings.h"
#include "app/widgets/scroll_dialog.h"
#include "app/window/main_window.h"
#include "app/window/style_sheet.h"
#include "common/modal.h"
#include "common/temp_settings.h"
#include "engine/processing_controller.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

namespace {

bool logHolds(const QString &text)
{
    QMutexLocker lock(&debugLogMutex);
    for (const QString &line : qAsConst(debugLogLines))
        if (line.contains(text))
            return true;
    return false;
}

} // namespace

// The "Preferences" action on a real window: the dialog is answered through its own buttons,
// and what the window, the debug log, the controller and the store show afterwards is read back.
TEST(ApplyPreferences, AcceptedDialogAppliesFontSizeDebugLogAndRunningLimit)
{
    const int threads = QThread::idealThreadCount();
    if (threads < 2)
        GTEST_SKIP() << "the running limit needs two choices";
    struct Case
    {
        const char *name;
        bool change;   // font size 10 -> 14, debug log 2 -> 0, threads 1 -> all
        bool accept;
    };
    for (const Case &c : {Case{"cancel after changing everything", true, false},
                          Case{"accept unchanged", false, true}, Case{"accept changed", true, true}}) {
        SCOPED_TRACE(c.name);
        TempSettingsStore temp;
        {
            OMBR_Settings store;
            store.setValue("StandardFontSize", 10);
            store.setValue("DebugLog", 2);
            store.setValue("ThreadCount", 1);
            store.setValue("UnrelatedKey", "kept");
        }
        OMBR_MainWindow window;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.showDebug();
        qDebug() << "line before the dialog";
        ASSERT_TRUE(logHolds("line before the dialog"));
        const QString sheetBefore = window.styleSheet();
        const PreferenceMap before = window.preferences;

        ModalAnswer<OMBR_PrefsDialog> answer([&](OMBR_PrefsDialog *d) {
            EXPECT_EQ(d->fontSizeSpin->value(), 10);
            EXPECT_EQ(d->debugLogCombo->currentIndex(), 2);
            EXPECT_EQ(d->threadsSpin->value(), 1);
            if (c.change) {
                d->fontSizeSpin->setValue(14);
                d->debugLogCombo->setCurrentIndex(0);
                d->threadsSpin->setValue(threads);
            }
            QTest::mouseClick(d->buttonBox->button(c.accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                              Qt::LeftButton);
        });
        window.actions.value("Preferences")->trigger();
        ASSERT_TRUE(answer.answered());

        const bool applied = c.accept && c.change;
        // The store: all eight written on acceptance, nothing else touched.
        OMBR_Settings store;
        EXPECT_EQ(store.value("UnrelatedKey").toString(), "kept");
        const QStringList preset = {"StandardFontSize", "DebugLog", "ThreadCount"};
        for (const PreferenceDefault &d : preferenceDefaults)
            EXPECT_EQ(store.contains(QLatin1String(d.key)), c.accept || preset.contains(QLatin1String(d.key))) << d.key;
        if (applied) {
            EXPECT_EQ(store.value("StandardFontSize").toInt(), 14);
            EXPECT_EQ(store.value("DebugLog").toInt(), 0);
            EXPECT_EQ(store.value("ThreadCount").toInt(), threads);
        } else {
            EXPECT_EQ(window.preferences, before);
        }

        // Font size: the window restyled at 14 pt and capped at 5/4 of its new size.
        EXPECT_TRUE(window.styleSheet() == (applied ? buildStyleSheet(14, tahomaLineHeight(14)) : sheetBefore));
        if (applied) {
            EXPECT_EQ(window.maximumSize(), QSize((window.width() * 5 + 2) / 4, (window.height() * 5 + 2) / 4));
        }
        // Debug log: "None" hides the entry and the window and empties the log.
        EXPECT_EQ(window.actions.value("DebugLog")->isVisible(), !applied);
        EXPECT_EQ(window.debugDialog->isVisible(), !applied);
        EXPECT_EQ(logHolds("line before the dialog"), !applied);
        // Running limit: reaches the controller.
        EXPECT_EQ(window.controller->runningLimit(), applied ? threads : 1);
    }
}

TEST(ApplyPreferences, DebugLevelBetweenErrorsAndAllKeepsTheEntryAndEmptiesTheLog)
{
    TempSettingsStore temp;
    {
        OMBR_Settings store;
        store.setValue("StandardFontSize", 10);
        store.setValue("DebugLog", 1);
    }
    OMBR_MainWindow window;
    const QString sheet = window.styleSheet();
    qWarning() << "warning before the dialog";
    ASSERT_TRUE(logHolds("warning before the dialog"));
    ModalAnswer<OMBR_PrefsDialog> answer([](OMBR_PrefsDialog *d) {
        d->debugLogCombo->setCurrentIndex(2);
        QTest::mouseClick(d->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    window.showPreferences();
    ASSERT_TRUE(answer.answered());
    EXPECT_TRUE(window.actions.value("DebugLog")->isVisible());
    EXPECT_FALSE(window.debugDialog->isVisible());
    EXPECT_FALSE(logHolds("warning before the dialog"));
    qDebug() << "debug line after";
    EXPECT_TRUE(logHolds("debug line after"));
    EXPECT_TRUE(window.styleSheet() == sheet);
}

TEST(ApplyPreferences, StoredValuesOutsideTheCombosShowAndStoreTheDefaults)
{
    TempSettingsStore temp;
    {
        OMBR_Settings store;
        store.setValue("UpdatesCheckFrequency", -1);
        store.setValue("DNGDataMax", 4);
        store.setValue("DebugLog", 7);
        store.setValue("DNGCompression", 2);
    }
    OMBR_MainWindow window;
    QStringList shown;
    ModalAnswer<OMBR_PrefsDialog> answer([&](OMBR_PrefsDialog *d) {
        for (const QComboBox *combo : {d->updatesCombo, d->dataMaxCombo, d->debugLogCombo, d->compressionCombo})
            shown << combo->currentText();
        QTest::mouseClick(d->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    window.showPreferences();
    ASSERT_TRUE(answer.answered());
    EXPECT_EQ(shown, QStringList({"Every week", "Specular White", "None", "compressed (lossless)"}));
    OMBR_Settings store;
    EXPECT_EQ(store.value("UpdatesCheckFrequency").toInt(), 3);
    EXPECT_EQ(store.value("DNGDataMax").toInt(), 1);
    EXPECT_EQ(store.value("DebugLog").toInt(), 0);
    EXPECT_EQ(store.value("DNGCompression").toInt(), 0);
}
