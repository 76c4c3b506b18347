/*
 * Checks how stored preferences and palette changes show up in a newly built main window. The
 * settings tests write a value first and call makeWindow() afterwards, then read the result from
 * the window's preference map, style sheet, controller or actions. The store outlives each window,
 * so rows that need a missing key clear it first. The last two tests drive a live window instead,
 * through its palette slot and through closing its analysis window.
 */
#include "window_fixture.h"

#include "app/analysis/analyze_window.h"
#include "app/files/files_list.h"
#include "app/preferences/settings.h"
#include "app/window/style_sheet.h"
#include "engine/processing_controller.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <algorithm>

using PreferencesWindowTest = WindowTest;

namespace {

void store(const QString &key, int value)
{
    OMBR_Settings settings;
    settings.setValue(key, value);
}

} // namespace

TEST_F(PreferencesWindowTest, StoredBaseFontSizeOrTheAutomaticOne)
{
    // Expected values come from the screen of the machine running the test, so no fixed automatic
    // size is assumed.
    const int automatic = automaticBaseFontSize(QGuiApplication::primaryScreen()->availableGeometry().height());
    struct Row
    {
        int stored; // -1: not stored
        int kept;   // in the preference map
        int sheet;  // size the style sheet is built with
    };
    // Stored sizes below 6 give the automatic size, and the others are clamped to 8..18: 6 becomes
    // 8, 40 becomes 18. The sheet has its own floor of 7, so an automatic size of 6 would stay 6
    // in the map but build the sheet with 7.
    for (const Row &r : {Row{-1, automatic, std::max(7, automatic)}, Row{0, automatic, std::max(7, automatic)},
                         Row{5, automatic, std::max(7, automatic)}, Row{6, 8, 8}, Row{7, 8, 8},
                         Row{15, 15, 15}, Row{40, 18, 18}}) {
        SCOPED_TRACE(r.stored);
        OMBR_Settings().clear();
        if (r.stored >= 0)
            store("StandardFontSize", r.stored);
        auto w = makeWindow();
        EXPECT_EQ(w->preferences.value("StandardFontSize"), r.kept);
        EXPECT_EQ(w->styleSheet(), buildStyleSheet(r.sheet, tahomaLineHeight(r.sheet)));
        // Only the map changes; the store keeps what it had.
        EXPECT_EQ(OMBR_Settings().contains("StandardFontSize"), r.stored >= 0);
    }
}

TEST_F(PreferencesWindowTest, RunningLimitIsTheStoredThreadCountClamped)
{
    const int n = QThread::idealThreadCount();
    struct Row
    {
        int stored; // -1: not stored (default 4)
        int limit;
    };
    // With 8 ideal threads, a missing value gives 4 and a stored 13 gives 8; with 2 threads, the
    // missing value gives 2.
    for (const Row &r : {Row{-1, std::min(4, n)}, Row{0, 1}, Row{-3, 1}, Row{1, 1}, Row{n + 5, n}}) {
        SCOPED_TRACE(r.stored);
        OMBR_Settings().clear();
        // Only -1 means missing here, so -3 is really stored and tests the lower clamp.
        if (r.stored != -1)
            store("ThreadCount", r.stored);
        auto w = makeWindow();
        EXPECT_EQ(w->controller->workerTotal(), n);
        EXPECT_EQ(w->controller->runningLimit(), r.limit);
    }
}

TEST_F(PreferencesWindowTest, DebugLogActionFollowsThePreference)
{
    for (int level : {0, 1, 2}) {
        SCOPED_TRACE(level);
        store("DebugLog", level);
        auto w = makeWindow();
        EXPECT_EQ(w->actions.value("DebugLog")->isVisible(), level != 0);
    }
}

TEST_F(PreferencesWindowTest, PaletteSlotPicksTheModelsRowColours)
{
    auto w = makeWindow();
    w->filesModel->setFiles({"/nowhere/a.cr2", "/nowhere/b.cr3"});
    // Only eligible rows are coloured.
    CR2_data_item item;
    item.groupId = 1;
    item.filePath = "/nowhere/b.cr3";
    item.detectionState = CR2_DualPixelRaw;
    w->filesModel->updateItem(item);
    w->filesModel->markDualPixelGroups();
    const QModelIndex cell = w->filesModel->index(1, 1);
    const auto background = [&] { return w->filesModel->data(cell, Qt::BackgroundRole); };
    w->filesModel->setDarkPalette(true);
    const QVariant darkRows = background();
    w->filesModel->setDarkPalette(false);
    const QVariant lightRows = background();
    // If both colours were equal, the checks below would pass whichever palette was chosen.
    ASSERT_NE(darkRows, lightRows);

    // The model was left on light rows, so the dark palette goes first and the slot must really
    // switch it.
    QPalette dark;
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    QMetaObject::invokeMethod(w.get(), "paletteChanged", Q_ARG(QPalette, dark));
    EXPECT_EQ(background(), darkRows);
    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::WindowText, Qt::black);
    w->paletteChanged(light);
    EXPECT_EQ(background(), lightRows);
}

TEST_F(PreferencesWindowTest, AnalysisWindowIsBuiltOnTheFileListAndItsCloseReachesTheWindow)
{
    auto w = makeWindow();
    ASSERT_NE(w->analyzeWindow, nullptr);
    EXPECT_EQ(w->analyzeWindow->parent(), w.get());
    EXPECT_FALSE(w->analyzeWindow->isVisible());
    w->analyzeWindow->setGeometry(40, 50, 600, 400);
    w->analyzeWindow->show();
    // Read after the show, because the window system may adjust the requested geometry.
    const QRect g = w->analyzeWindow->geometry();
    w->analyzeWindow->close();
    EXPECT_EQ(w->analyzeGeometry, g);
}
