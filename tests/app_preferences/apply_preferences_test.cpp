#include "app/log/debug_log.h"
#include "app/preferences/preferences.h"
#include "app/preferences/prefs_dialog.h"
#include "app/preferences/settings.h"
#include "app/widgets/scroll_dialog.h"
#include "app/window/main_window.h"
#include "app/window/style_sheet.h"
#include "common/modal.h"
#include "common/temp_settings.h"
#include "app/naming/job_builder.h"
#include "engine/processing_controller.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QThread>
#include <QTimeLine>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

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

namespace {

// A stored value and what the window uses of it: what Preferences shows.
struct StoredPreference
{
    const char *key;
    QVariant stored;
    int used;
};

void PrintTo(const StoredPreference &c, std::ostream *os)
{
    *os << c.key << " stored " << c.stored.toString().toStdString() << ", used " << c.used;
}

std::vector<StoredPreference> storedPreferences()
{
    const int threads = QThread::idealThreadCount();
    return {
        {"DNGCompression", 2, 0},        {"DNGCompression", -1, 0},         {"DNGCompression", 1, 1},
        {"DNGDataMax", 4, 1},            {"DNGDataMax", "7", 1},            {"DNGDataMax", 3, 3},
        {"DebugLog", 7, 0},              {"DebugLog", -2, 0},               {"DebugLog", 1, 1},
        {"UpdatesCheckFrequency", -3, 3}, {"UpdatesCheckFrequency", -1, 3}, {"UpdatesCheckFrequency", 9, 3},
        {"UpdatesCheckFrequency", 0, 0},
        {"SubtractBlack", 5, 1},         {"EmbedStandardProfile", -1, 1},   {"EmbedStandardProfile", 0, 0},
        {"ThreadCount", threads + 3, threads}, {"ThreadCount", "abc", 1},  {"ThreadCount", -4, 1},
        {"StandardFontSize", 40, 18},    {"StandardFontSize", 7, 8},        {"StandardFontSize", 12, 12},
    };
}

// The case's name: its key and what is stored ("DebugLog_minus2", "ThreadCount_text_abc").
std::string storedPreferenceName(const ::testing::TestParamInfo<StoredPreference> &info)
{
    const QVariant &v = info.param.stored;
    QString value = v.type() == QVariant::String ? QStringLiteral("text_") + v.toString() : v.toString();
    value.replace(QLatin1Char('-'), QStringLiteral("minus"));
    return std::string(info.param.key) + "_" + value.toStdString();
}

class ApplyPreferences : public ::testing::TestWithParam<StoredPreference>
{
};

} // namespace

// A stored value the dialog cannot show is used as the dialog shows it: the jobs, the debug log,
// the update schedule, the running limit and the style sheet follow what Preferences shows, and
// an accepted dialog stores that. One window per stored value, each case a test of its own.
TEST_P(ApplyPreferences, WhatTheWindowUsesIsWhatPreferencesShows)
{
    const StoredPreference &c = GetParam();
    TempSettingsStore temp;
    {
        OMBR_Settings store;
        // A stored size: the automatic one may lie below the dialog's 8 pt.
        store.setValue("StandardFontSize", 12);
        store.setValue(c.key, c.stored);
    }
    OMBR_MainWindow window;
    EXPECT_EQ(window.preferences.value(c.key), c.used);

    // What the dialog shows of the window's map; Cancel changes nothing.
    PreferenceMap shown;
    ModalAnswer<OMBR_PrefsDialog> look([&](OMBR_PrefsDialog *d) {
        shown = d->preferencesFromDialog();
        d->buttonBox->button(QDialogButtonBox::Cancel)->click();
    });
    window.showPreferences();
    ASSERT_TRUE(look.answered());
    EXPECT_EQ(shown, window.preferences);

    // The readers of the map.
    JobChoices choices;
    choices.preferences = window.preferences;
    const quint32 options = jobOptions(choices);
    const auto has = [&](quint32 bit) { return (options & bit) != 0; };
    EXPECT_EQ(has(CR2_OptCompress), shown["DNGCompression"] == 0);
    EXPECT_EQ(has(CR2_OptSubtractBlack), shown["SubtractBlack"] == 1);
    EXPECT_EQ(has(CR2_OptStandardProfile), shown["EmbedStandardProfile"] == 1);
    const quint32 white[] = {CR2_OptNormalWhite, CR2_OptSpecularWhite, CR2_OptWhiteFromData, CR2_OptWhite16383};
    EXPECT_TRUE(has(white[shown["DNGDataMax"]]));
    EXPECT_EQ(debugLogLevel.load(), shown["DebugLog"] | 0xF0);
    EXPECT_EQ(window.actions.value("DebugLog")->isVisible(), shown["DebugLog"] != 0);
    EXPECT_EQ(window.controller->runningLimit(), shown["ThreadCount"]);
    const int font = shown["StandardFontSize"];
    EXPECT_EQ(window.styleSheet(), buildStyleSheet(font, tahomaLineHeight(font)));
    // "Every program run" sends one check after the start; the others run the time line.
    OMBR_StartEvent start;
    QCoreApplication::sendEvent(&window, &start);
    EXPECT_EQ(window.updateTimeLine->state() == QTimeLine::Running, shown["UpdatesCheckFrequency"] > 0);

    // An accepted dialog stores what it showed.
    ModalAnswer<OMBR_PrefsDialog> accept([&](OMBR_PrefsDialog *d) {
        d->buttonBox->button(QDialogButtonBox::Ok)->click();
    });
    window.showPreferences();
    ASSERT_TRUE(accept.answered());
    EXPECT_EQ(OMBR_Settings().value(c.key).toInt(), c.used);
    EXPECT_EQ(window.preferences, shown);
}

INSTANTIATE_TEST_SUITE_P(Stored, ApplyPreferences, ::testing::ValuesIn(storedPreferences()), storedPreferenceName);
