/*
 * Exercises the analyze window as a user and its callers would: clicks, key presses and direct
 * calls go in, and widget state, emitted signals and geometry are read back. Most tests build a
 * Shown, which ties a files model to a window, loads rows with given detection states and waits
 * until the window is on screen. From there, ticks in the model reach the header and the Convert
 * buttons, and the filter combo reaches the proxy between model and table. Several tests run a
 * table of steps on one window, so each row starts from the state the row before it left. Widgets
 * need a QApplication to exist before any test runs.
 */
#include "app/analysis/analyze_window.h"
#include "app/files/file_filter.h"
#include "app/files/files_list.h"
#include "app/files/header.h"
#include "app/widgets/screen_area.h"
#include "app/window/run_texts.h"
#include "app/window/style_sheet.h"
#include "app_files/model_fixture.h"
#include "engine/processing_controller.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionProgressBar>
#include <QStringList>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <limits>
#include <vector>

namespace {

// The value passed is Checked on each call, yet a second call on a ticked row unticks it, and the
// tests rely on this toggle. The assertion ends this helper, not the test that called it.
void tick(OMBR_FilesList &model, int row)
{
    ASSERT_TRUE(model.setData(model.index(row, 0), int(Qt::Checked), Qt::CheckStateRole));
}

// A header is a scroll area and takes its mouse events on the viewport, so the events go there.
// The point (4, 4) lies in the first section, the tick column.
void pressHeader(OMBR_AnalyzeWindow &w)
{
    QTest::mousePress(w.tableHeader->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    QTest::mouseRelease(w.tableHeader->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
}

// A window on a model of eligible rows after its analysis, on screen.
struct Shown
{
    // The model is attached before it is filled, so the window goes through the model's changes as
    // they happen. The odd width of 801 makes the rounding visible where half the width is used. A
    // gtest ASSERT cannot stand in a constructor, so the exposure result is stored and each test
    // asserts it.
    explicit Shown(const std::vector<int> &states)
    {
        window.setFilesModel(&model);
        loadAnalysed(model, states);
        model.markDualPixelGroups();
        window.resize(801, 400);
        window.show();
        exposed = QTest::qWaitForWindowExposed(&window);
    }
    // Members are destroyed in reverse order, so the model declared first outlives the window that
    // uses it.
    OMBR_FilesList model;
    OMBR_AnalyzeWindow window;
    bool exposed = false;
};

TEST(AnalyzeWindow, InitialState)
{
    OMBR_AnalyzeWindow w;
    EXPECT_TRUE(w.isModal());
    EXPECT_FALSE(w.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_TRUE(w.windowTitle().isEmpty());
    EXPECT_EQ(w.tableView->model(), nullptr);
    EXPECT_EQ(w.tableView->horizontalHeader(), w.tableHeader);
    EXPECT_EQ(w.tableView->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(w.tableView->textElideMode(), Qt::ElideMiddle);

    QStringList items;
    for (int i = 0; i < w.filterCombo->count(); ++i)
        items << w.filterCombo->itemText(i);
    EXPECT_EQ(items, (QStringList{"All files", "Canon CR2/CR3 files (+unanalyzed)", "DualPixel RAW files (+unanalyzed)"}));
    EXPECT_EQ(w.filterCombo->currentIndex(), 0);
    EXPECT_EQ(w.filterProxy->filterMode, 0);
    EXPECT_EQ(w.filterProxy->showStatusColumn, 0);
    bool filterLabel = false;
    // The label has no member to reach it by, so it is looked up among the children, and text and
    // property must match on the same label.
    for (QLabel *label : w.findChildren<QLabel *>())
        filterLabel |= label->text() == QLatin1String("Filter:") && label->property("smallfont").toBool();
    EXPECT_TRUE(filterLabel);
    EXPECT_TRUE(w.filterCombo->property("smallfont").toBool());

    // This window is never shown, so isVisible() would be false for its children in any case.
    // isHidden() tells which of them were hidden explicitly.
    EXPECT_TRUE(w.progressBar->isHidden());
    EXPECT_TRUE(w.progressLabel->isHidden());
    EXPECT_EQ(w.progressBar->format(), QStringLiteral("Reading metadata: %p%"));
    EXPECT_FALSE(w.resultLabel->isHidden());
    EXPECT_TRUE(w.resultLabel->text().isEmpty());
    EXPECT_TRUE(w.pauseButton->isHidden());
    EXPECT_EQ(w.pauseButton->text(), QStringLiteral("Pause"));
    EXPECT_FALSE(w.convertAllButton->isEnabled());
    EXPECT_FALSE(w.convertSelectedButton->isEnabled());
    EXPECT_TRUE(w.closeButton->isEnabled());
    EXPECT_EQ(w.convertAllButton->text(), QStringLiteral("Convert All"));
    EXPECT_EQ(w.convertSelectedButton->text(), QStringLiteral("Convert Selected"));
    EXPECT_EQ(w.closeButton->text(), QStringLiteral("Close"));
    EXPECT_FALSE(w.wasShown);
    EXPECT_EQ(w.lastScrolledRow, 0);
    // A null start time means that no start was marked; the result line then counts 0 ms.
    EXPECT_TRUE(w.startTime.isNull());
}

// The Pause/Resume button through a run, driven by its clicks and the main window's answers.
TEST(AnalyzeWindow, PauseButtonStateMachine)
{
    Shown s({4, 4});
    ASSERT_TRUE(s.exposed);
    OMBR_AnalyzeWindow &w = s.window;
    QSignalSpy pause(&w, &OMBR_AnalyzeWindow::signalPause);
    QSignalSpy resume(&w, &OMBR_AnalyzeWindow::signalResume);
    QPushButton *b = w.pauseButton;

    // Click is the user's part. Running, Paused and Idle stand for the answers that arrive later,
    // and StartAll begins a run.
    enum Step { Click, Running, Paused, Idle, StartAll };
    struct Case
    {
        Step step;
        bool visible, enabled;
        const char *text;
        int pauses, resumes;
    };
    // The two numbers are running totals, not counts per step. The first click emits a pause and
    // disables the button, so the next click leaves the total at 1; after the Paused answer a
    // click raises the resumes from 0 to 1 instead.
    const Case cases[] = {
        {StartAll, true, true, "Pause", 0, 0},
        {Click, true, false, "Pausing", 1, 0},
        {Click, true, false, "Pausing", 1, 0}, // a disabled button takes no click
        {Paused, true, true, "Resume", 1, 0},
        {Click, true, false, "Resuming", 1, 1},
        {Running, true, true, "Pause", 1, 1},
        {Click, true, false, "Pausing", 2, 1},
        {Idle, false, true, "Pause", 2, 1},
    };
    for (const Case &c : cases) {
        switch (c.step) {
        case Click: QTest::mouseClick(b, Qt::LeftButton); break;
        // The first argument shows or hides the button, the second picks its text: true gives
        // "Pause", false gives "Resume". Each answer also enables the button again after a click
        // has disabled it.
        case Running: w.setPauseButton(true, true); break;
        case Paused: w.setPauseButton(true, false); break;
        // Hiding the button also puts back the enabled "Pause" state, so that the next run does
        // not start with a leftover "Pausing".
        case Idle: w.setPauseButton(false, true); break;
        // Convert All is disabled until it is enabled by this call, and a disabled button would
        // swallow the click.
        case StartAll: w.setConvertEnabled(true); QTest::mouseClick(w.convertAllButton, Qt::LeftButton); break;
        }
        EXPECT_EQ(b->isVisible(), c.visible) << c.text;
        EXPECT_EQ(b->isEnabled(), c.enabled) << c.text;
        EXPECT_EQ(b->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(pause.count(), c.pauses) << c.text;
        EXPECT_EQ(resume.count(), c.resumes) << c.text;
    }

    // A text that is neither "Pause" nor "Resume" does nothing.
    b->setText(QStringLiteral("Pausing"));
    // The Idle step left the button hidden, so the handler is called directly. With the button
    // enabled, its text is what decides that nothing happens.
    b->setEnabled(true);
    w.pauseResumePressed();
    EXPECT_EQ(b->text(), QStringLiteral("Pausing"));
    EXPECT_EQ(pause.count(), 2);
}

// Both Convert buttons through an analysis, ticks, header clicks and a run.
TEST(AnalyzeWindow, ConvertButtonsFollowTicksAndRuns)
{
    Shown s({4, 3, 4, 4});
    ASSERT_TRUE(s.exposed);
    OMBR_AnalyzeWindow &w = s.window;
    QSignalSpy all(&w, &OMBR_AnalyzeWindow::processAllPressed);
    QSignalSpy selected(&w, &OMBR_AnalyzeWindow::processSelectedPressed);

    enum Step { AnalysisEnd, Tick0, Untick0, Tick2, HeaderPress, ClickAll, ClickSelected, RunEnd, Reset, Disable };
    struct Case
    {
        Step step;
        bool allEnabled, selectedEnabled;
    };
    // Enabling depends on two things: whether conversion is allowed, and for Convert Selected also
    // whether anything is ticked. Ticks made during a run are kept but enable nothing; at RunEnd
    // they count, so both buttons come back. Disable followed by AnalysisEnd gives true, true
    // because row 0 is still ticked, while Reset replaces the list and with it the ticks.
    const Case cases[] = {
        {AnalysisEnd, true, false},
        {Tick0, true, true},
        {Untick0, true, false},
        {HeaderPress, true, true},    // ticks all
        {HeaderPress, true, false},   // unticks all
        {Tick2, true, true},
        {ClickSelected, false, false},
        {Tick0, false, false},        // no second submission while a run goes on
        {HeaderPress, false, false},  // ticks all, still running
        {RunEnd, true, true},
        {ClickAll, false, false},
        {RunEnd, true, true},
        {HeaderPress, true, false},   // unticks all
        {Tick0, true, true},
        {Disable, false, false},
        {AnalysisEnd, true, true},
        {Reset, true, false},
    };
    // Several rows repeat the same step, so a failure is reported by its position, counted from 0.
    int step = 0;
    for (const Case &c : cases) {
        switch (c.step) {
        case AnalysisEnd: w.setConvertEnabled(true); break;
        // Both steps make the same call, because ticking a ticked row clears it.
        case Tick0: case Untick0: tick(s.model, 0); break;
        case Tick2: tick(s.model, 2); break;
        case HeaderPress: pressHeader(w); break;
        case ClickAll: QTest::mouseClick(w.convertAllButton, Qt::LeftButton); break;
        case ClickSelected: QTest::mouseClick(w.convertSelectedButton, Qt::LeftButton); break;
        // The end of a run takes two calls: one puts the pause button away, the other allows
        // conversion again.
        case RunEnd: w.setPauseButton(false, true); w.setConvertEnabled(true); break;
        case Reset: s.model.setFiles({QStringLiteral("/raw/new.cr2")}); break;
        case Disable: w.setConvertEnabled(false); break;
        }
        EXPECT_EQ(w.convertAllButton->isEnabled(), c.allEnabled) << "step " << step;
        EXPECT_EQ(w.convertSelectedButton->isEnabled(), c.selectedEnabled) << "step " << step;
        ++step;
    }
    // The table clicks each Convert button once, so a higher count would mean that a tick or a
    // header press had submitted a run.
    EXPECT_EQ(all.count(), 1);
    EXPECT_EQ(selected.count(), 1);
}

TEST(AnalyzeWindow, RunStartShowsRunningStateBeforeItsSignal)
{
    Shown s({4});
    ASSERT_TRUE(s.exposed);
    OMBR_AnalyzeWindow &w = s.window;
    w.setConvertEnabled(true);
    // The old text and the row 9 below are planted leftovers. Without them the checks for an empty
    // text and row 0 would pass even if a run start reset nothing.
    w.resultLabel->setText(QStringLiteral("<b>Conversion finished</b>: earlier run"));
    w.lastScrolledRow = 9;
    bool checked = false;
    // The slot runs inside the emission, so it sees the window exactly as a receiver of the signal
    // does. State that the window changed after emitting would fail here, though it would look
    // right once the click returned.
    QObject::connect(&w, &OMBR_AnalyzeWindow::processAllPressed, &w, [&] {
        checked = true;
        EXPECT_FALSE(w.convertAllButton->isEnabled());
        EXPECT_FALSE(w.convertSelectedButton->isEnabled());
        EXPECT_TRUE(w.pauseButton->isVisible());
        EXPECT_TRUE(w.pauseButton->isEnabled());
        EXPECT_EQ(w.pauseButton->text(), QStringLiteral("Pause"));
        EXPECT_TRUE(w.resultLabel->text().isEmpty());
        EXPECT_EQ(w.lastScrolledRow, 0);
    });
    QTest::mouseClick(w.convertAllButton, Qt::LeftButton);
    // If the signal never came, the expectations in the slot would not run and the test would pass
    // without checking anything; this flag rules that out.
    EXPECT_TRUE(checked);
}

TEST(AnalyzeWindow, HeaderStateFollowsTicksOneByOne)
{
    Shown s({4, 4, 4});
    ASSERT_TRUE(s.exposed);
    OMBR_AnalyzeWindow &w = s.window;
    w.setConvertEnabled(true);
    // The header must stay unchecked before each of the three ticks and turn checked only after
    // the last, when 3 of 3 rows are ticked.
    for (int r = 0; r < 3; ++r) {
        EXPECT_FALSE(w.tableHeader->allChecked);
        tick(s.model, r);
    }
    EXPECT_TRUE(w.tableHeader->allChecked);
    // Unticking one row is enough to clear the header state, and ticking it again restores it. The
    // press below depends on that: a header that took the rows for partly ticked would tick them
    // all instead of clearing them.
    tick(s.model, 1);
    EXPECT_FALSE(w.tableHeader->allChecked);
    tick(s.model, 1);
    pressHeader(w); // all ticked one by one: the press unticks them
    EXPECT_TRUE(s.model.checkedGroups.isEmpty());
    EXPECT_FALSE(w.convertSelectedButton->isEnabled());

    // With nothing eligible the header keeps its state.
    s.model.setFiles({QStringLiteral("/raw/a.cr2")});
    // The state is set by hand to true so that keeping it can be told from clearing it. The new
    // row has not been analysed, so there is no group that could be ticked.
    w.tableHeader->allChecked = true;
    w.groupSelectionChanged(0, true);
    EXPECT_TRUE(w.tableHeader->allChecked);
}

// "Close", the window's close control and Escape all report the geometry once and hide the
// window; the controller's job queue is emptied through the report.
TEST(AnalyzeWindow, CloseAndEscapeGoThroughTheCloseHandling)
{
    // Declared before the window, so the receiver of signalClosed is still there when the window
    // is destroyed.
    OMBR_ProcessingController controller(1);
    Shown s({4, 4});
    ASSERT_TRUE(s.exposed);
    OMBR_AnalyzeWindow &w = s.window;
    QObject::connect(&w, &OMBR_AnalyzeWindow::signalClosed, &controller, &OMBR_ProcessingController::clearQueue);
    QSignalSpy closed(&w, &OMBR_AnalyzeWindow::signalClosed);
    w.setConvertEnabled(true);
    // Starts a run before the first close, so the loop can check that closing leaves the run
    // controls alone.
    QTest::mouseClick(w.convertAllButton, Qt::LeftButton);

    const std::function<void()> closers[] = {
        [&] { QTest::mouseClick(w.closeButton, Qt::LeftButton); },
        [&] { QTest::keyClick(&w, Qt::Key_Escape); },
        [&] { w.close(); },
        [&] { w.reject(); },
    };
    int n = 0;
    for (const auto &closeIt : closers) {
        // The closer of the round before hid the window, so it is shown again for each one.
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        controller.submitQueue(s.model.allGroupsJobList());
        // Two rows give two jobs. Without this check an empty queue after closing would prove
        // nothing.
        ASSERT_EQ(controller.queuedJobs(), 2);
        // Read while the window is still on screen, to compare with the rectangle the signal
        // carries.
        const QRect geometry = w.geometry();
        closeIt();
        ++n;
        // The total must grow by exactly one per round. A path that passes through both reject and
        // close handling and reports in each would show up as one too many.
        ASSERT_EQ(closed.count(), n) << "closer " << n;
        EXPECT_EQ(closed.last().at(0).toRect(), geometry);
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(controller.queuedJobs(), 0) << "closer " << n;
        // The run controls stay as they were.
        EXPECT_TRUE(w.pauseButton->isVisibleTo(&w));
        EXPECT_EQ(w.pauseButton->text(), QStringLiteral("Pause"));
        // Nothing has ended the run begun before the loop, so Convert All stays disabled through
        // all four rounds.
        EXPECT_FALSE(w.convertAllButton->isEnabled());
        EXPECT_TRUE(w.wasShown);
    }
}

TEST(AnalyzeWindow, AutoscrollFollowsTheFurthestRowOnly)
{
    Shown s(std::vector<int>(12, 0));
    ASSERT_TRUE(s.exposed);
    OMBR_AnalyzeWindow &w = s.window;
    struct Case
    {
        int reported, lastScrolled;
    };
    // The position moves forward only: after 5, row 3 leaves it at 5 and row 7 moves it to 7. With
    // 12 rows the last valid one is 11, so 12 and -1 are out of range and change nothing.
    const Case cases[] = {{0, 0}, {5, 5}, {3, 5}, {7, 7}, {12, 7}, {-1, 7}};
    for (const Case &c : cases) {
        w.ensureRowVisible(c.reported);
        EXPECT_EQ(w.lastScrolledRow, c.lastScrolled) << "row " << c.reported;
    }

    // Rows that the filter hides neither scroll nor count; rows below them map up.
    CR2_data_item hidden = s.model.items.at(8);
    // The item is a copy, so its new state reaches the model only through updateItem.
    hidden.detectionState = 3;
    s.model.updateItem(hidden);
    CR2_data_item hidden2 = s.model.items.at(9);
    hidden2.detectionState = 5;
    s.model.updateItem(hidden2);
    // Mode 2 hides source rows 8 and 9, whose states are now 3 and 5. The remembered position is a
    // row of the filtered view: row 8 has none and leaves it at 7, while source row 10 moves up by
    // two and gives 8.
    w.filterCombo->setCurrentIndex(2);
    w.ensureRowVisible(8);
    EXPECT_EQ(w.lastScrolledRow, 7);
    w.ensureRowVisible(10);
    EXPECT_EQ(w.lastScrolledRow, 8);
}

TEST(AnalyzeWindow, MetadataProgressSetsItsRangeOnceAndNeverGoesBack)
{
    Shown s({0, 0, 0});
    ASSERT_TRUE(s.exposed);
    OMBR_AnalyzeWindow &w = s.window;
    ASSERT_EQ(w.width(), 801);
    // The first call fixes the range at 10 and limits the bar to half the window, 801 / 2 = 400.
    // Later calls report a total of 99, which is ignored, and a value of 2 after 4, which must not
    // move the bar back.
    w.setAnalyzeProgress(4, 10);
    EXPECT_TRUE(w.progressBar->isVisible());
    EXPECT_EQ(w.progressBar->maximum(), 10);
    EXPECT_EQ(w.progressBar->maximumWidth(), 400);
    EXPECT_EQ(w.progressBar->value(), 4);
    w.setAnalyzeProgress(2, 99);
    EXPECT_EQ(w.progressBar->maximum(), 10);
    EXPECT_EQ(w.progressBar->value(), 4);
    w.setAnalyzeProgress(9, 99);
    EXPECT_EQ(w.progressBar->value(), 9);
    EXPECT_TRUE(w.progressLabel->isHidden());

    // The summary ends the progress display: it hides the bar and returns its value to 0 for the
    // next analysis.
    w.showAnalysisSummary(3, 0);
    EXPECT_TRUE(w.progressBar->isHidden());
    EXPECT_EQ(w.progressBar->value(), 0);
}

// The window reads the clock itself: a text shown just after startTime is set 50 s back carries a
// time from 50 s to 50 s plus what the call took, whatever the machine's load.
template <typename Show, typename TextAt>
void expectShownAfter50s(OMBR_AnalyzeWindow &w, const Show &show, const TextAt &textAt)
{
    // Started before startTime is set, so the time it measures is never shorter than what the
    // window can have counted beyond the 50 s.
    QElapsedTimer taken;
    taken.start();
    w.startTime = QDateTime::currentDateTime().addMSecs(-50000);
    show();
    const qint64 most = 50000 + taken.elapsed() + 1;
    QStringList allowed;
    // Around 50 s the text shows tenths of a second, so steps of 10 ms cannot skip a possible
    // text. The loop may stop short of the upper bound, for example at 50000 when it is 50007, so
    // the bound is added on its own.
    for (qint64 ms = 50000; ms <= most; ms += 10)
        allowed << textAt(ms);
    allowed << textAt(most);
    EXPECT_TRUE(allowed.contains(w.resultLabel->text())) << w.resultLabel->text().toStdString();
}

TEST(AnalyzeWindow, ResultLineAndAnalysisSummary)
{
    Shown s({4});
    ASSERT_TRUE(s.exposed);
    OMBR_AnalyzeWindow &w = s.window;

    // A start that was never marked counts 0 ms.
    w.setResultMessage({});
    // A key missing from the map counts as 0, so an empty map still gives a full line. The text
    // has "file" for 0 and "files" for 3, and a time of zero has three decimals where 50 s has
    // one.
    EXPECT_EQ(w.resultLabel->text(), QStringLiteral("<b>Conversion finished</b>: 0 file processed in 0.000 sec, "
                                                    "0 written, 0 skipped, 0 errors"));

    // Hidden first, so that the visibility check further down shows that a result message brings
    // the label back.
    w.resultLabel->hide();
    const QMap<CR2_Processing_Stats, int> stats{{CR2_StatProcessed, 3}, {CR2_StatWritten, 6}, {CR2_StatErrors, 1}};
    const auto conversionAt = [&](qint64 ms) { return conversionResultText(stats, ms); };
    EXPECT_EQ(conversionAt(50000), QStringLiteral("<b>Conversion finished</b>: 3 files processed in 50.0 sec, "
                                                  "6 written, 0 skipped, 1 errors"));
    expectShownAfter50s(w, [&] { w.setResultMessage(stats); }, conversionAt);
    EXPECT_TRUE(w.resultLabel->isVisible());

    // Clearing empties the text but leaves the label in the layout; a summary of 0 files, below,
    // hides it.
    w.clearResult();
    EXPECT_TRUE(w.resultLabel->text().isEmpty());
    EXPECT_TRUE(w.resultLabel->isVisible());

    // One and two found files cover the singular and the plural wording.
    for (const int found : {1, 2}) {
        const auto summaryAt = [&](qint64 ms) { return analysisSummaryText(5, found, ms); };
        expectShownAfter50s(w, [&] { w.showAnalysisSummary(5, found); }, summaryAt);
    }
    EXPECT_EQ(analysisSummaryText(5, 1, 50000), QStringLiteral("5 files processed in 50.0 sec, 1 DualPixel RAW file found"));
    EXPECT_EQ(analysisSummaryText(5, 2, 50000), QStringLiteral("5 files processed in 50.0 sec, 2 DualPixel RAW files found"));
    w.showAnalysisSummary(0, 0);
    EXPECT_TRUE(w.resultLabel->isHidden());

    w.markStartTime();
    // The bound allows for a slow machine, and the absolute value also accepts a clock that was
    // set back in between.
    EXPECT_LE(std::llabs(w.startTime.msecsTo(QDateTime::currentDateTime())), 5000);
}

// A result line wider than the window's screen wraps between words at the room the screen has,
// its text left as it is, every line of it in view; a line that has room is one line.
TEST(AnalyzeWindow, AResultLineWiderThanTheScreenWrapsInView)
{
    Shown s({4});
    ASSERT_TRUE(s.exposed);
    OMBR_AnalyzeWindow &w = s.window;
    w.setFont(QFont(w.font().family(), 16));
    QLabel *label = w.resultLabel;
    const QRect area = availableScreenArea(&w);
    const QMargins margins = w.layout()->contentsMargins();
    // The widest the label can get: the largest client area the screen allows, less the layout's
    // margins on both sides.
    const int room = largestClientSize(&w).width() - margins.left() - margins.right();
    const int lineHeight = label->fontMetrics().height();

    const int most = std::numeric_limits<int>::max();
    // The largest int in each count, together with a start 60 years back, makes the line as long
    // as the test needs.
    const QMap<CR2_Processing_Stats, int> stats{
        {CR2_StatProcessed, most}, {CR2_StatWritten, most}, {CR2_StatSkipped, most}, {CR2_StatErrors, most}};
    w.startTime = QDateTime::currentDateTime().addYears(-60);
    // The window reads the clock somewhere between this reading and the one after the call, so its
    // text must match one of the two, as long as no more than one displayed step passes between
    // them.
    const qint64 from = w.startTime.msecsTo(QDateTime::currentDateTime());
    w.setResultMessage(stats);
    const qint64 to = w.startTime.msecsTo(QDateTime::currentDateTime());
    const QString text = label->text();
    EXPECT_TRUE(text == conversionResultText(stats, from) || text == conversionResultText(stats, to))
        << text.toStdString();
    // Checks the premise: on a screen wide enough for the line nothing would wrap, and the checks
    // below would say nothing about wrapping.
    ASSERT_GT(QFontMetrics(label->font()).horizontalAdvance(label->text()), room) << "the line fits the screen";

    const auto inView = [&](const char *what) {
        // A new text changes the layout through posted events, so these are delivered before any
        // size is read.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const QRect onScreen(label->mapToGlobal(QPoint(0, 0)), label->size());
        EXPECT_TRUE(area.contains(onScreen)) << what << ": " << onScreen.x() << "," << onScreen.y() << " "
                                             << onScreen.width() << "x" << onScreen.height();
        EXPECT_TRUE(w.rect().contains(label->geometry())) << what;
        EXPECT_LE(label->width(), room) << what;
        // heightForWidth gives the height the wrapped text needs at the present width; a lower
        // label would cut off its last lines.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << what << ": lines cut off";
    };
    inView("too wide");
    // One and a half lines separates one line from two: with a line height of 20 the limit is 30,
    // between 20 and 40.
    EXPECT_GT(label->height(), lineHeight * 3 / 2) << "not wrapped";

    w.markStartTime();
    w.showAnalysisSummary(5, 1);
    ASSERT_LT(QFontMetrics(label->font()).horizontalAdvance(label->text()), room) << "no room for the line";
    inView("with room");
    EXPECT_LT(label->height(), lineHeight * 3 / 2) << "wrapped with room";
}

// Sizes come from the font the table set-up measures with, whatever family stands in for Tahoma.
TEST(AnalyzeWindow, SetupTableSizesFromTheMeasuringFont)
{
    // The two sizes lie on either side of the limit in the tick column's width: 12 measures "WWI",
    // 13 measures "III".
    for (int points : {12, 13}) {
        Shown s({4, 4});
        ASSERT_TRUE(s.exposed);
        OMBR_AnalyzeWindow &w = s.window;
        // This value and the header state below are leftovers that setupTable has to clear.
        w.progressBar->setValue(3);
        w.tableHeader->allChecked = true;
        const QFontMetrics metrics(QFont(QStringLiteral("Tahoma"), points));
        // At each analysis start the list is reset first.
        s.model.setFiles({QStringLiteral("/raw/a.cr2"), QStringLiteral("/raw/b.cr2")});
        w.setupTable(points);
        const int tickWidth = metrics.horizontalAdvance(points > 12 ? QStringLiteral("III") : QStringLiteral("WWI"));
        QHeaderView *h = w.tableView->horizontalHeader();
        // The header keeps its sections at least as wide as its own minimum.
        const int expected = std::max(tickWidth, h->minimumSectionSize());
        EXPECT_EQ(h->defaultSectionSize(), expected) << points;
        EXPECT_EQ(h->sectionSize(0), expected) << points;
        EXPECT_EQ(h->sectionResizeMode(0), QHeaderView::Fixed);
        ASSERT_EQ(w.filterProxy->columnCount(), 5);
        // The other columns fit their contents.
        QAbstractItemView *view = w.tableView;
        // The view is addressed through its base class because QTableView declares
        // sizeHintForColumn protected. A column must fit the wider of its cells and its heading.
        for (int section = 1; section < 5; ++section)
            EXPECT_EQ(h->sectionSize(section), std::max(view->sizeHintForColumn(section), h->sectionSizeHint(section)))
                << section;
        QHeaderView *v = w.tableView->verticalHeader();
        EXPECT_TRUE(v->isHidden());
        // Integer arithmetic, multiplied before dividing: a font height of 16 gives 96 / 5 = 19,
        // plus 2 is 21.
        EXPECT_EQ(v->defaultSectionSize(), metrics.height() * 6 / 5 + 2);
        EXPECT_EQ(w.tableView->rowHeight(1), metrics.height() * 6 / 5 + 2);
        EXPECT_FALSE(w.tableHeader->allChecked);
        EXPECT_EQ(w.progressBar->value(), 0);
    }
}

TEST(AnalyzeWindow, FilterComboDrivesTheProxyAndRestoreClampsStoredModes)
{
    Shown s({0, 2, 3, 4, 5});
    ASSERT_TRUE(s.exposed);
    OMBR_AnalyzeWindow &w = s.window;
    int refilters = 0;
    // The proxy's layoutChanged signal is used to count filter passes. Calling the handler again
    // with the mode unchanged must not cause another one.
    QObject::connect(w.filterProxy, &QAbstractItemModel::layoutChanged, &w, [&] { ++refilters; });
    w.filterCombo->setCurrentIndex(2);
    EXPECT_EQ(w.filterProxy->filterMode, 2);
    EXPECT_EQ(w.filterProxy->rowCount(), 2);
    EXPECT_EQ(refilters, 1);
    w.filterModeChanged();
    EXPECT_EQ(refilters, 1);

    // Each pair is a stored mode and the mode expected from it. The combo has entries 0 to 2, so
    // anything outside falls back to 0; the 3 comes right after the 2, which makes the fallback a
    // visible change.
    const std::pair<int, int> stored[] = {{1, 1}, {2, 2}, {3, 0}, {99, 0}, {-1, 0}, {0, 0}};
    for (const auto &c : stored) {
        w.restoreFilterMode(c.first);
        EXPECT_EQ(w.filterCombo->currentIndex(), c.second) << c.first;
        EXPECT_EQ(w.filterProxy->filterMode, c.second) << c.first;
    }
    EXPECT_EQ(w.filterProxy->rowCount(), 5);
}

TEST(AnalyzeWindow, SecondModelReplacesTheFirstModelsSignals)
{
    OMBR_FilesList first, second;
    OMBR_AnalyzeWindow w;
    // Both models are attached while still empty, and the first is filled only after it has been
    // replaced. A connection left on it would let its tick enable Convert Selected.
    w.setFilesModel(&first);
    w.setFilesModel(&second);
    loadAnalysed(first, {4});
    first.markDualPixelGroups();
    loadAnalysed(second, {4});
    second.markDualPixelGroups();
    w.setConvertEnabled(true);
    tick(first, 0);
    EXPECT_FALSE(w.convertSelectedButton->isEnabled());
    tick(second, 0);
    EXPECT_TRUE(w.convertSelectedButton->isEnabled());
    EXPECT_EQ(w.tableView->model(), w.filterProxy);
    EXPECT_EQ(w.filterProxy->sourceModel(), &second);
}

// Tab and Shift+Tab move between the window's controls and leave the table; the arrows move
// between the table's rows.
TEST(AnalyzeWindow, TabReachesEveryControlAndTheArrowsMoveInTheTable)
{
    Shown s({4, 4, 4});
    ASSERT_TRUE(s.exposed);
    OMBR_AnalyzeWindow &w = s.window;
    w.setConvertEnabled(true);
    // Tab skips disabled and hidden controls. Convert Selected needs a tick to be enabled, and the
    // pause button has to be shown.
    tick(s.model, 0);
    w.setPauseButton(true, false);
    ASSERT_TRUE(w.convertSelectedButton->isEnabled());
    w.activateWindow();
    // QApplication::focusWidget() reports a widget of the active window, so the focus checks need
    // the window to be active first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));

    const QList<QWidget *> order = {w.filterCombo, w.tableView, w.pauseButton, w.convertAllButton,
                                    w.convertSelectedButton, w.closeButton};
    for (const bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "Shift+Tab" : "Tab");
        w.filterCombo->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), w.filterCombo);
        QList<QWidget *> visited;
        for (int i = 0; i < order.size(); ++i) {
            // Each key goes to the widget that has the focus now, so the chain is followed as it
            // really runs. Six presses lead back to the filter combo.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
            visited << QApplication::focusWidget();
        }
        QList<QWidget *> expected;
        // With six controls, Tab expects the positions 1, 2, 3, 4, 5, 0 and Shift+Tab 5, 4, 3, 2,
        // 1, 0; the remainder wraps the last step to the start.
        for (int i = 1; i <= order.size(); ++i)
            expected << order.at(backwards ? (order.size() - i) % order.size() : i % order.size());
        EXPECT_EQ(visited, expected);
    }

    w.tableView->setFocus();
    w.tableView->setCurrentIndex(w.filterProxy->index(0, 1));
    QTest::keyClick(w.tableView, Qt::Key_Down);
    EXPECT_EQ(w.tableView->currentIndex().row(), 1);
    QTest::keyClick(w.tableView, Qt::Key_Down);
    EXPECT_EQ(w.tableView->currentIndex().row(), 2);
    QTest::keyClick(w.tableView, Qt::Key_Up);
    EXPECT_EQ(w.tableView->currentIndex().row(), 1);
    EXPECT_EQ(QApplication::focusWidget(), w.tableView);
}

// The bar's longest text and every filter entry are drawn whole at 8, 12 and 18 pt, in a window
// as small as its layout lets it be, before and after the bar is shown.
TEST(AnalyzeWindow, BarAndFilterTextsAreWholeAtEveryFontSize)
{
    for (const int points : {8, 12, 18}) {
        SCOPED_TRACE(std::to_string(points) + " pt");
        Shown s({0, 0, 0});
        ASSERT_TRUE(s.exposed);
        OMBR_AnalyzeWindow &w = s.window;
        w.setStyleSheet(buildStyleSheet(points, tahomaLineHeight(points)));
        // The layout does not let the window go below its minimum, so asking for 1 by 1 gives the
        // smallest size it allows.
        w.resize(1, 1);
        QCoreApplication::processEvents();

        QComboBox *combo = w.filterCombo;
        for (int i = 0; i < combo->count(); ++i) {
            combo->setCurrentIndex(i);
            // The combo's own initStyleOption is protected, so the option is filled by hand. The
            // style uses it to work out the field left for text beside the arrow.
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.currentText = combo->currentText();
            option.editable = combo->isEditable();
            option.frame = true;
            const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                               QStyle::SC_ComboBoxEditField, combo);
            EXPECT_LE(combo->fontMetrics().horizontalAdvance(combo->currentText()), field.width())
                << combo->currentText().toStdString() << " in a combo " << combo->width() << " px wide";
        }

        // The first call sets the range to 7 at value 0, the second fills it. That gives 100%, the
        // longest text the bar can show.
        w.setAnalyzeProgress(0, 7);
        w.setAnalyzeProgress(7, 7);
        QCoreApplication::processEvents();
        QProgressBar *bar = w.progressBar;
        ASSERT_TRUE(bar->isVisible());
        ASSERT_EQ(bar->text(), QStringLiteral("Reading metadata: 100%"));
        QStyleOptionProgressBar option;
        option.initFrom(bar);
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.progress = bar->value();
        option.text = bar->text();
        option.textVisible = true;
        option.textAlignment = bar->alignment();
        option.orientation = bar->orientation();
        const QRect label = bar->style()->subElementRect(QStyle::SE_ProgressBarLabel, &option, bar);
        const int frame = bar->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, bar);
        EXPECT_LE(bar->fontMetrics().horizontalAdvance(bar->text()), label.width());
        // The text must also stay clear of the frame at the left and right edges; the height is
        // left as it is.
        EXPECT_TRUE(bar->rect().adjusted(frame, 0, -frame, 0).contains(label))
            << "text " << label.x() << "+" << label.width() << " in a bar " << bar->width() << " px wide";
    }
}

} // namespace
