// Analyses through the real main window, controller and workers, on folders of generated raw
// files: how the table measures its columns, how wide the status column is drawn, what a closed
// analysis leaves behind and what the summary says of files the scan could not name.

#include "common/event_loop.h"
#include "common/ink.h"
#include "app_analysis/column_fit.h"
#include "common/run_program.h"
#include "common/window_system.h"
#include "app/analysis/analyze_window.h"
#include "app/files/file_filter.h"
#include "app/files/files_list.h"
#include "app/window/main_window.h"
#include "app/widgets/screen_area.h"
#include "engine/processing_controller.h"
#include "engine/processing_thread.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QPixmap>
#include <QSettings>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>
#include <QThread>
#include <QWindow>
#include <gtest/gtest.h>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTools = QStringLiteral(OMBRELIX_TEST_TOOLS_DIR);

// One Dual Pixel CR2 and one Dual Pixel CR3, made once and copied into each test's folders.
class Sources
{
public:
    static const Sources &get()
    {
        static Sources sources;
        return sources;
    }
    QString cr2() const { return dir.filePath("source.CR2"); }
    QString cr3() const { return dir.filePath("source.CR3"); }
    bool ok = false;

private:
    Sources()
    {
        int a = -1, b = -1;
        runProgram(kTools + "/rawfixture", {"cr2", cr2()}, &a);
        runProgram(kTools + "/rawfixture", {"cr3", cr3()}, &b);
        ok = a == 0 && b == 0;
    }
    QTemporaryDir dir;
};

// Counts how often the table asks a cell for its size: each column fit asks one cell of each
// column it measures.
class CountingDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        ++asked;
        return QStyledItemDelegate::sizeHint(option, index);
    }
    mutable int asked = 0;
};

// Holds a worker's thread in a call queued to it until released: the file handed to the worker
// next stays in flight meanwhile, as on a slow card. Released at the latest when destroyed.
class WorkerHold
{
public:
    explicit WorkerHold(const OMBR_ProcessingThread *worker) : worker(const_cast<OMBR_ProcessingThread *>(worker)) {}
    ~WorkerHold() { release(); }
    // Queues the hold to the worker's thread.
    void holdNext()
    {
        QMetaObject::invokeMethod(worker, [s = state] {
            std::unique_lock<std::mutex> lock(s->m);
            s->holding = true;
            s->cv.wait(lock, [&s] { return s->released; });
            s->holding = false;
        }, Qt::QueuedConnection);
    }
    bool holding() const
    {
        std::lock_guard<std::mutex> lock(state->m);
        return state->holding;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(state->m);
            state->released = true;
        }
        state->cv.notify_all();
    }

private:
    struct State
    {
        std::mutex m;
        std::condition_variable cv;
        bool holding = false;
        bool released = false;
    };
    OMBR_ProcessingThread *worker;
    std::shared_ptr<State> state = std::make_shared<State>();
};

// Counts a worker's answers on its own thread, so that the GUI thread can wait for one without
// taking any event in.
class WorkerAnswers
{
public:
    explicit WorkerAnswers(const OMBR_ProcessingThread *worker)
    {
        connection = QObject::connect(worker, &OMBR_ProcessingThread::metadataProcessed, worker, [s = state] {
            {
                std::lock_guard<std::mutex> lock(s->m);
                ++s->count;
            }
            s->cv.notify_all();
        }, Qt::DirectConnection);
    }
    ~WorkerAnswers() { QObject::disconnect(connection); }
    // Whether count answers came; false once nothing moves (timeoutMs: the time on an idle machine).
    bool waitFor(int count, int timeoutMs = 60000) const
    {
        progress::Watch watch(__FILE__, __LINE__, timeoutMs);
        std::unique_lock<std::mutex> lock(state->m);
        while (!state->cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return state->count >= count; })) {
            if (!watch.goOn())
                return false;
        }
        return true;
    }

private:
    struct State
    {
        std::mutex m;
        std::condition_variable cv;
        int count = 0;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    QMetaObject::Connection connection;
};

::testing::AssertionResult tableComesInView(const OMBR_AnalyzeWindow &a, const char *when);
void settle();

class AnalysisFlow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Sources::get().ok) << "rawfixture failed";
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    }
    void TearDown() override
    {
        if (window)
            window->analyzeWindow->hide();
        window.reset();
    }
    void makeWindow(int baseFontSize = 0)
    {
        if (baseFontSize > 0)
            QSettings("Korvel LLC", "Ombrelix").setValue("StandardFontSize", baseFontSize);
        if (window)
            window->analyzeWindow->hide();
        window = std::make_unique<OMBR_MainWindow>(false);
    }
    // A folder of count raw files named PREFIX_0000.CR2, PREFIX_0001.CR3 and so on.
    QString folderOf(const QString &name, int count, const QString &prefix = "IMG")
    {
        const QString folder = work.filePath(name);
        QDir().mkpath(folder);
        for (int i = 0; i < count; ++i) {
            const bool cr3 = i % 2;
            const QString to = QStringLiteral("%1/%2_%3.%4").arg(folder, prefix).arg(i, 4, 10, QLatin1Char('0'))
                                   .arg(cr3 ? "CR3" : "CR2");
            EXPECT_TRUE(QFile::copy(cr3 ? Sources::get().cr3() : Sources::get().cr2(), to));
        }
        return folder;
    }
    // The main window at a base font size, shown and through its start-up, as the program starts.
    void startWindow(int baseFontSize)
    {
        makeWindow(baseFontSize);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->programInit();
    }
    OMBR_AnalyzeWindow *analysis() const { return window->analyzeWindow; }
    QString summary() const { return analysis()->resultLabel->text(); }
    bool analysisEnded() const { return summary().contains(" DualPixel RAW file"); }
    // Waits for the end of the analysis while its results come in.
    bool analysisEnds()
    {
        return processEventsWhileMoving([this] { return analysisEnded(); },
                                        [this] { return qint64(window->analysedRows); });
    }
    bool analyze(const QString &folder)
    {
        window->folderDropped(folder);
        window->analyzeButton->click();
        const bool ended = analysisEnds();
        if (!ended)
            ADD_FAILURE() << "no end: " << summary().toStdString() << ", still analysing " << rowsStillAnalyzing()
                          << " of " << window->filesModel->rowCount() << ", queued " << window->controller->queuedItems()
                          << ", busy " << window->controller->busyWorkers() << ", shown " << analysis()->isVisible();
        return ended;
    }
    bool convertAll()
    {
        QTest::mouseClick(analysis()->convertAllButton, Qt::LeftButton);
        return processEventsUntil([this] {
            return summary().startsWith("<b>Conversion finished</b>") && !analysis()->pauseButton->isVisible();
        }, 120000);
    }
    int rowsStillAnalyzing() const
    {
        int n = 0;
        for (const CR2_data_item &item : window->filesModel->items)
            n += item.detectionState == 0;
        return n;
    }

    void expectColumnsFitEveryRow() const { ::expectColumnsFitEveryRow(*analysis()); }
    // The main window started for the analysis window to be shown again: at closedAt stored in an
    // earlier run, or at the geometry of the window that analysed first in this run, closed once
    // it was fitted to its table, scroll bars and all (closedAt then).
    void startToShowAgain(bool earlierRun, const QString &first, QRect &closedAt)
    {
        if (earlierRun)
            QSettings("Korvel LLC", "Ombrelix").setValue("AnalyzeGeometry", closedAt);
        startWindow(8);
        if (earlierRun)
            return;
        OMBR_AnalyzeWindow *a = analysis();
        ASSERT_TRUE(analyze(first));
        ASSERT_TRUE(tableComesInView(*a, "analysed first"));
        ASSERT_TRUE(processEventsUntil([&] { return a->height() <= a->sizeHint().height(); }))
            << "a window " << a->height() << " px high for contents of " << a->sizeHint().height() << " px";
        settle();
        a->close();
        closedAt = window->analyzeGeometry;
    }

    QTemporaryDir settingsDir;
    QTemporaryDir work;
    std::unique_ptr<OMBR_MainWindow> window;
};

// Each result scrolls the table to its row. The columns are measured when the analysis starts,
// at intervals while it runs and when it ends, never once for each result, and end up fitting
// their contents.
TEST_F(AnalysisFlow, ColumnsAreMeasuredForThePhaseNotForEachResult)
{
    const int rows = 100;
    const QString folder = folderOf("Many", rows);
    makeWindow();
    QTableView *table = analysis()->tableView;
    auto *counting = new CountingDelegate(table);
    table->setItemDelegate(counting);
    ASSERT_TRUE(analyze(folder)) << summary().toStdString();
    ASSERT_EQ(window->filesModel->rowCount(), rows);
    EXPECT_EQ(rowsStillAnalyzing(), 0);
    const int columns = analysis()->filterProxy->columnCount();
    // One fit asks one cell of every measured column. Measuring for every result asks about
    // rows times that; the phase's fits are a handful, with one more for each second it ran.
    const int fits = counting->asked / (columns - 1);
    EXPECT_LT(fits, rows / 4) << counting->asked << " size requests";
    expectColumnsFitEveryRow();
}

// Every text that a row of the run can show is drawn whole in its "Processing status" cell, at
// each base font size: numbered names of both frames, a skipped name and a source that could
// not be decoded.
TEST_F(AnalysisFlow, StatusCellsShowTheirWholeText)
{
    for (int points : {8, 12, 16, 18}) {
        SCOPED_TRACE(points);
        const QString folder = folderOf(QStringLiteral("Status%1").arg(points), 2, "R6M2");
        makeWindow(points);
        window->processingMethodCombo->setCurrentIndex(1); // both frames
        window->overwriteCombo->setCurrentIndex(2);        // "Create -(1).dng file"
        ASSERT_TRUE(analyze(folder));
        ASSERT_TRUE(convertAll()) << summary().toStdString();
        analysis()->close();
        // The second run numbers its names; the CR3 file is no raw file any more.
        ASSERT_TRUE(analyze(folder));
        QFile broken(folder + "/R6M2_0001.CR3");
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write(QByteArray(4096, 'x'));
        broken.close();
        ASSERT_TRUE(convertAll()) << summary().toStdString();
        OMBR_FilesList *model = window->filesModel;
        ASSERT_EQ(model->data(model->index(0, 2)).toString(), "Done #2: R6M2_0000-2-(1).dng");
        ASSERT_EQ(model->data(model->index(1, 2)).toString(), "Could not decode R6M2_0001.CR3");

        // The other texts these rows can show on their way.
        const QStringList shown[] = {
            {"Done #2: R6M2_0000-2-(1).dng", "Writing #1: R6M2_0000-1-(1).dng", "Writing #2: R6M2_0000-2-(9).dng",
             "Output to: R6M2_0000-1-(8).dng", "R6M2_0000-1-(1).dng already exists",
             "Could not write R6M2_0000-1-(1).dng", "Decoding R6M2_0000.CR2 (#2)", "Processing started",
             "Output filename generation failed", "Could not allocate memory for decode"},
            {"Could not decode R6M2_0001.CR3", "Could not decode R6M2_0001-1-(1).dng", "R6M2_0001.CR3 not overexposed"},
        };
        // Room for the whole table: the user makes the window that large.
        OMBR_AnalyzeWindow *a = analysis();
        ASSERT_TRUE(userSetsGeometry(a, QRect(a->geometry().topLeft(), QSize(4000, std::max(a->height(), 2000)))));
        QTableView *table = a->tableView;
        const auto cellOf = [a, model](int row) { return a->filterProxy->mapFromSource(model->index(row, 2)); };
        ASSERT_TRUE(processEventsUntil([&] {
            return table->viewport()->rect().contains(table->visualRect(cellOf(0)))
                && table->viewport()->rect().contains(table->visualRect(cellOf(1)));
        })) << "viewport " << table->viewport()->width() << "x" << table->viewport()->height() << ", cell at "
            << table->visualRect(cellOf(1)).x() << "," << table->visualRect(cellOf(1)).y() << " "
            << table->visualRect(cellOf(1)).width() << "x" << table->visualRect(cellOf(1)).height();
        for (int row = 0; row < 2; ++row) {
            for (const QString &text : shown[row]) {
                model->setGroupMessage(row, text);
                const QModelIndex cell = cellOf(row);
                ASSERT_EQ(table->model()->data(cell).toString(), text);
                const QRect rect = table->visualRect(cell);
                const QImage drawn = table->viewport()->grab(rect).toImage();
                const Ink cellInk = inkOf(drawn);
                const Ink whole = wholeTextInk(text, table->font());
                EXPECT_NEAR(cellInk.width(), whole.width(), 1)
                    << text.toStdString() << ": cell " << rect.width() << " px, text " << whole.width() << " px";
                EXPECT_GT(cellInk.left, 0) << text.toStdString();
                EXPECT_LT(cellInk.right, rect.width() - 1) << text.toStdString();
            }
        }
        a->close();
    }
}

// The window's table in view: every column without a horizontal scroll bar, unless the window is
// as wide as its screen allows; the window inside the screen's available area, and no wider
// than its contents.
QString tableViewProblems(const OMBR_AnalyzeWindow &a)
{
    QString problems;
    const QRect area = a.windowHandle()->screen()->availableGeometry();
    const QRect frame = a.frameGeometry();
    if (!area.contains(frame))
        problems += QStringLiteral("window %1,%2 %3x%4 on %5x%6; ").arg(frame.x()).arg(frame.y())
                        .arg(frame.width()).arg(frame.height()).arg(area.width()).arg(area.height());
    const QTableView *table = a.tableView;
    const int length = table->horizontalHeader()->length();
    if (frame.width() < area.width()
        && (table->horizontalScrollBar()->isVisible() || length > table->viewport()->width()))
        problems += QStringLiteral("columns %1 px wide in a table of %2 px, a window %3 px wide; ")
                        .arg(length).arg(table->viewport()->width()).arg(frame.width());
    if (a.width() > a.sizeHint().width())
        problems += QStringLiteral("a window %1 px wide for contents of %2 px; ").arg(a.width()).arg(a.sizeHint().width());
    return problems;
}

// Whether the table comes in view (tableViewProblems); what is not in view when it does not.
::testing::AssertionResult tableComesInView(const OMBR_AnalyzeWindow &a, const char *when)
{
    if (processEventsUntil([&a] { return tableViewProblems(a).isEmpty(); }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << when << ": " << tableViewProblems(a).toStdString();
}

// With no geometry stored the window is as wide as its table where its screen has room, after
// the analysis and after "Convert All" shows the status column, and no column's text is cut; a
// stored geometry narrower than the table is where the window starts, widened from there.
TEST_F(AnalysisFlow, TheWindowIsAsWideAsItsTableWhereTheScreenAllows)
{
    const QString folder = folderOf("Wide", 4, "IMG_Sommerfest_am_Waldsee");
    startWindow(8);
    ASSERT_TRUE(analyze(folder));
    OMBR_AnalyzeWindow *a = analysis();
    ASSERT_TRUE(tableComesInView(*a, "analysed"));
    expectColumnsFitEveryRow();
    ASSERT_TRUE(convertAll()) << summary().toStdString();
    ASSERT_TRUE(tableComesInView(*a, "converted"));
    expectColumnsFitEveryRow();

    a->close();
    const QRect area = a->windowHandle()->screen()->availableGeometry();
    // Narrower than the table, not narrower than the window can be.
    const QRect stored(area.topLeft() + QPoint(30, 40), QSize(a->minimumSizeHint().width() + 10, 300));
    ASSERT_LT(stored.width(), a->tableView->sizeHint().width());
    window->analyzeGeometry = stored;
    ASSERT_TRUE(analyze(folder));
    EXPECT_EQ(a->geometry().topLeft(), stored.topLeft());
    EXPECT_TRUE(tableComesInView(*a, "stored"));
}

// Lets what the window system has yet to deliver arrive, and what that sets off run: before a
// check that something did not happen.
void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    processEventsFor(50);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// A picture of the analysis window in the build folder, for a person to look at: the screen
// around it on a real X server, the window's own drawing elsewhere.
void savePicture(const OMBR_AnalyzeWindow &a, const QString &name)
{
    settle();
    QScreen *screen = a.windowHandle()->screen();
    const QRect frame = a.frameGeometry().intersected(screen->geometry());
    const QPixmap shot = QGuiApplication::platformName() == QLatin1String("xcb")
        ? screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
        : const_cast<OMBR_AnalyzeWindow &>(a).grab();
    const QString file = QStringLiteral(OMBRELIX_SCREENSHOT_DIR "/analysis_%1_%2x%3.png")
                             .arg(name).arg(screen->size().width()).arg(screen->size().height());
    EXPECT_TRUE(shot.save(file)) << file.toStdString();
}

// A window shown again at the width it had when it was closed, or at a width stored in an earlier
// run, starts there: "Convert All" widens it for the "Processing status" column as far as its
// screen allows, and the position stays.
TEST_F(AnalysisFlow, AStoredWidthIsWhereTheWindowStartsNotALimit)
{
    const QString folder = folderOf("Reopened", 4, "IMG_Sommerfest");
    QRect closedAt;
    for (const bool earlierRun : {false, true}) {
        SCOPED_TRACE(earlierRun ? "stored in an earlier run" : "closed and shown again in this run");
        ASSERT_NO_FATAL_FAILURE(startToShowAgain(earlierRun, folder, closedAt));
        OMBR_AnalyzeWindow *a = analysis();
        ASSERT_TRUE(analyze(folder));
        settle();
        EXPECT_EQ(a->geometry(), closedAt) << a->x() << "," << a->y() << " " << a->width() << "x" << a->height();
        ASSERT_LT(a->width(), largestClientSize(a).width()) << "no room to widen on this screen";
        ASSERT_TRUE(convertAll()) << summary().toStdString();
        EXPECT_TRUE(tableComesInView(*a, "converted"));
        EXPECT_GT(a->width(), closedAt.width());
        // Where it was, as far as its screen allows at its new size.
        const QRect frame = a->frameGeometry();
        const QPoint frameOffset = a->geometry().topLeft() - frame.topLeft();
        const QRect kept = keptInside(QRect(closedAt.topLeft() - frameOffset, frame.size()), availableScreenArea(a));
        EXPECT_EQ(frame.topLeft(), kept.topLeft()) << "at " << frame.x() << "," << frame.y() << ", kept at "
                                                   << kept.x() << "," << kept.y();
        expectColumnsFitEveryRow();
        savePicture(*a, earlierRun ? QStringLiteral("widened_from_store") : QStringLiteral("widened_when_reopened"));
    }
}

// A window the user narrowed keeps the user's width: "Convert All" in the run's first analysis,
// with nothing stored, and the next analysis leave it as the user left it, also where the user
// left it narrower than the result line of the conversion.
TEST_F(AnalysisFlow, AWindowTheUserResizedKeepsItsSize)
{
    for (const bool narrowest : {false, true}) {
        SCOPED_TRACE(narrowest ? "as narrow as its buttons let it be in a run" : "three quarters of its width");
        const QString folder = folderOf(narrowest ? "Narrowest" : "Narrowed", 4, "IMG_Sommerfest_am_Waldsee");
        startWindow(8);
        ASSERT_TRUE(analyze(folder));
        OMBR_AnalyzeWindow *a = analysis();
        ASSERT_TRUE(tableComesInView(*a, "analysed"));
        // Room for the buttons, "Pause" among them, but not for the conversion's result line.
        const int width = narrowest
            ? a->minimumWidth() + a->pauseButton->sizeHint().width() + a->buttonRow->spacing()
            : a->width() * 3 / 4;
        const QRect narrowed(a->geometry().topLeft(), QSize(width, a->height()));
        ASSERT_GE(narrowed.width(), a->minimumWidth());
        ASSERT_TRUE(userSetsGeometry(a, narrowed));
        ASSERT_TRUE(convertAll()) << summary().toStdString();
        settle();
        EXPECT_EQ(a->size(), narrowed.size()) << "after \"Convert All\"";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_GE(a->resultLabel->height(), a->resultLabel->heightForWidth(a->resultLabel->width()))
            << "result line cut off";
        savePicture(*a, narrowest ? QStringLiteral("narrowest_by_the_user") : QStringLiteral("narrowed_by_the_user"));
        a->close();
        ASSERT_TRUE(analyze(folder));
        settle();
        EXPECT_EQ(a->size(), narrowed.size()) << "in the next analysis";
        a->close();
    }
}

// The window manager's own sizes are not the user's: a window it maximised and restored still
// widens for the "Processing status" column.
TEST_F(AnalysisFlow, AWindowTheWindowManagerMaximisedStillWidensForItsTable)
{
    const QString folder = folderOf("Maximised", 4, "IMG_Sommerfest_am_Waldsee");
    startWindow(8);
    ASSERT_TRUE(analyze(folder));
    OMBR_AnalyzeWindow *a = analysis();
    ASSERT_TRUE(tableComesInView(*a, "analysed"));
    const QSize before = a->size();
    QWindow *native = a->windowHandle();
    native->setWindowState(Qt::WindowMaximized);
    ASSERT_TRUE(processEventsUntil([&] { return a->width() > before.width(); })) << "not maximised";
    native->setWindowState(Qt::WindowNoState);
    ASSERT_TRUE(processEventsUntil([&] { return a->size() == before; }))
        << "restored to " << a->width() << "x" << a->height();
    ASSERT_TRUE(convertAll()) << summary().toStdString();
    EXPECT_TRUE(tableComesInView(*a, "converted"));
    expectColumnsFitEveryRow();
}

// A window that starts taller than all its rows take, from a larger list, does not keep the
// empty band: it is as high as its rows, result line and buttons.
TEST_F(AnalysisFlow, AWindowOfFewRowsKeepsNoEmptyBand)
{
    const QString folder = folderOf("Few", 3);
    startWindow(8);
    const QRect area = availableScreenArea(analysis());
    window->analyzeGeometry = QRect(area.topLeft() + QPoint(20, 10), QSize(400, area.height() - 60));
    ASSERT_TRUE(analyze(folder));
    OMBR_AnalyzeWindow *a = analysis();
    ASSERT_TRUE(tableComesInView(*a, "analysed"));
    EXPECT_TRUE(processEventsUntil([&] { return a->height() <= a->sizeHint().height(); }))
        << "a window " << a->height() << " px high for contents of " << a->sizeHint().height() << " px";
    const QHeaderView *rows = a->tableView->verticalHeader();
    EXPECT_LE(a->tableView->viewport()->height() - rows->length(), rows->defaultSectionSize());
}

// Every size the program asks for the window as a run ends is one it keeps: the result line
// written at the end asks for its one line, never for as much of the screen's height as a window
// manager moves a window up for (the place the user gave it lost when it shrinks again).
TEST_F(AnalysisFlow, TheEndOfARunAsksNoHeightTheWindowDoesNotKeep)
{
    const QString folder = folderOf("Asked", 10);
    startWindow(8);
    ASSERT_TRUE(analyze(folder));
    OMBR_AnalyzeWindow *a = analysis();
    ASSERT_TRUE(tableComesInView(*a, "analysed"));
    struct Asked : QObject
    {
        int tallest = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Resize && !event->spontaneous())
                tallest = std::max(tallest, static_cast<QResizeEvent *>(event)->size().height());
            return false;
        }
    } asked;
    a->installEventFilter(&asked);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        asked.tallest = 0;
        ASSERT_TRUE(convertAll()) << summary().toStdString();
        settle();
        ASSERT_LT(a->frameGeometry().height(), availableScreenArea(a).height()) << "the screen has room";
        EXPECT_LE(asked.tallest, a->height()) << "asked for a height it shrank from";
    }
    a->removeEventFilter(&asked);
}

// The number of whole rows the table shows.
int wholeRowsInView(const OMBR_AnalyzeWindow &a)
{
    return a.tableView->viewport()->height() / a.tableView->verticalHeader()->defaultSectionSize();
}

// Whether the window is as high as its screen lets the program make it: its frame fills the
// screen's available area but for the area's last row of pixels (a window manager maximises a
// window whose frame fills all of it).
bool asHighAsTheScreenAllows(const OMBR_AnalyzeWindow &a)
{
    return a.frameGeometry().height() == availableScreenArea(&a).height() - 1;
}

// The window outside its screen's available area, or fewer than rows whole rows in view where
// the window is not as high as the screen allows.
QString rowsInViewProblems(const OMBR_AnalyzeWindow &a, int rows)
{
    QString problems;
    const QRect area = availableScreenArea(&a);
    const QRect frame = a.frameGeometry();
    if (!area.contains(frame))
        problems += QStringLiteral("window %1,%2 %3x%4; ").arg(frame.x()).arg(frame.y())
                        .arg(frame.width()).arg(frame.height());
    if (wholeRowsInView(a) < rows && !asHighAsTheScreenAllows(a))
        problems += QStringLiteral("%1 of %2 rows in a window %3 px high on %4 px; ")
                        .arg(wholeRowsInView(a)).arg(rows).arg(frame.height()).arg(area.height());
    return problems;
}

// Where its screen has room the window opens tall enough for several rows; a result line that
// wraps takes the height of its lines from the screen, not from the rows. Where the screen has no
// room for them, the window is as high as the screen: the rows take what is left.
TEST_F(AnalysisFlow, TheWindowOpensTallEnoughForSeveralRows)
{
    const int several = 8;
    const QString folder = folderOf("Rows", 12);
    for (const int points : {18, 8}) {
        SCOPED_TRACE(std::to_string(points) + " pt");
        startWindow(points);
        ASSERT_TRUE(analyze(folder));
        OMBR_AnalyzeWindow *a = analysis();
        const auto rowsProblems = [&] { return rowsInViewProblems(*a, several); };
        const auto expectRowsInView = [&](const char *when) {
            EXPECT_TRUE(processEventsUntil([&] { return rowsProblems().isEmpty(); }))
                << when << ": " << rowsProblems().toStdString();
            // Once the layout has placed it; asked once, as a label that lays its text out for a
            // width asks to be drawn again.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QLabel *label = a->resultLabel;
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << when << ": result line cut off";
        };
        expectRowsInView("analysed");
        const int rowsAnalysed = wholeRowsInView(*a);
        savePicture(*a, QStringLiteral("analysed_%1pt").arg(points));

        // The longest result line a run can end with: every count and the time at their widest.
        const int most = std::numeric_limits<int>::max();
        window->statistics = {{CR2_StatProcessed, most}, {CR2_StatWritten, most}, {CR2_StatSkipped, most},
                              {CR2_StatErrors, most}};
        a->startTime = QDateTime::currentDateTime().addYears(-60);
        window->processingFinished();
        ASSERT_TRUE(summary().contains(QString::number(most)));
        expectRowsInView("the longest result line");
        EXPECT_TRUE(wholeRowsInView(*a) >= rowsAnalysed || asHighAsTheScreenAllows(*a))
            << "the result line took rows: " << rowsAnalysed << " before, " << wholeRowsInView(*a) << " after";
        savePicture(*a, QStringLiteral("longest_result_%1pt").arg(points));
        a->close();
    }
}

// A window fitted down to the rows of a small folder grows again for the rows of a larger card,
// as far as its screen has room for them: in the next analysis of the run, and after a restart
// from the geometry stored. Where the screen has no room for all of them, the window is as high
// as the screen.
TEST_F(AnalysisFlow, AWindowFittedToFewRowsGrowsForMoreRows)
{
    const QString few = folderOf("Three", 3);
    const QString card = folderOf("Card", 23, "CARD");
    QRect closedAt;
    for (const bool earlierRun : {false, true}) {
        SCOPED_TRACE(earlierRun ? "stored in an earlier run" : "closed and shown again in this run");
        ASSERT_NO_FATAL_FAILURE(startToShowAgain(earlierRun, few, closedAt));
        OMBR_AnalyzeWindow *a = analysis();
        ASSERT_TRUE(analyze(card));
        ASSERT_EQ(window->filesModel->rowCount(), 23);
        EXPECT_TRUE(processEventsUntil([&] { return rowsInViewProblems(*a, 23).isEmpty(); }))
            << rowsInViewProblems(*a, 23).toStdString();
        savePicture(*a, earlierRun ? QStringLiteral("grown_from_store") : QStringLiteral("grown_when_reopened"));
        a->close();
    }
}

// A long name far down a big card is drawn whole: every column fits the texts of all its rows,
// not only those the table measures itself, after the analysis and after "Convert All" alike.
TEST_F(AnalysisFlow, ALongNameFarDownABigCardIsDrawnWhole)
{
    // Far beyond the thousand rows the table measures by itself.
    const int rows = 1500, longRow = 1450;
    const QString folder = work.filePath("Card");
    QDir().mkpath(folder);
    const QString longName = QStringLiteral("IMG_1450_Sommerfest_am_Waldsee_mit_Familie_und_Freunden_"
                                            "Abendlicht_Panorama_Hochformat_Serie_B_Nachtrag.CR2");
    ASSERT_EQ(longName.size(), 107);
    // The first file is the one Dual Pixel file, far from the long name; the others are no raw
    // files at all.
    QStringList files;
    for (int i = 0; i < rows; ++i) {
        const QString path = folder + "/"
            + (i == longRow ? longName : QStringLiteral("IMG_%1.CR2").arg(i, 4, 10, QLatin1Char('0')));
        if (i == 0) {
            ASSERT_TRUE(QFile::copy(Sources::get().cr2(), path));
        } else {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("not a raw file");
        }
        files << path;
    }
    makeWindow();
    window->filesDropped(files);
    window->analyzeButton->click();
    ASSERT_TRUE(analysisEnds()) << summary().toStdString() << ", " << window->analysedRows << " rows analysed";
    ASSERT_TRUE(summary().endsWith(", 1 DualPixel RAW file found")) << summary().toStdString();
    OMBR_AnalyzeWindow *a = analysis();
    OMBR_FilesList *model = window->filesModel;
    ASSERT_EQ(model->rowCount(), rows);
    ASSERT_EQ(model->data(model->index(longRow, 1)).toString(), longName);

    QTableView *table = a->tableView;
    const auto expectDrawnWhole = [&] {
        const QModelIndex cell = a->filterProxy->mapFromSource(model->index(longRow, 1));
        expectColumnsFitEveryRow();
        ASSERT_TRUE(userSetsGeometry(a, QRect(a->geometry().topLeft(), QSize(4000, a->height()))));
        table->scrollTo(cell);
        ASSERT_TRUE(processEventsUntil([&] { return table->viewport()->rect().contains(table->visualRect(cell)); }))
            << "viewport " << table->viewport()->width() << ", cell " << table->visualRect(cell).width();
        const QRect rect = table->visualRect(cell);
        const Ink cellInk = inkOf(table->viewport()->grab(rect).toImage());
        const Ink whole = wholeTextInk(longName, table->font());
        EXPECT_NEAR(cellInk.width(), whole.width(), 1) << "cell " << rect.width() << " px, text " << whole.width() << " px";
        EXPECT_GT(cellInk.left, 0);
        EXPECT_LT(cellInk.right, rect.width() - 1);
    };
    {
        SCOPED_TRACE("analysed");
        expectDrawnWhole();
    }
    ASSERT_TRUE(convertAll()) << summary().toStdString();
    {
        SCOPED_TRACE("converted");
        expectDrawnWhole();
    }
}

// An analysis closed while it runs leaves nothing in the one started right after it: the bar
// counts the new rows against their own number, and the closed analysis's late results and end
// report reach no row of the new list, also where the new list holds the same files.
TEST_F(AnalysisFlow, AClosedAnalysisLeavesTheNextAlone)
{
    const QString many = folderOf("Forty", 40);
    const QString few = folderOf("Four", 4);
    makeWindow();
    window->controller->setRuningThreads(1);
    QProgressBar *bar = analysis()->progressBar;

    // After its first result the worker is held, with the next file in flight. The user closes
    // the window and starts "Analyze" on four files; then the closed analysis's file comes back.
    OMBR_ProcessingController *controller = window->controller;
    WorkerHold hold(controller->worker(0));
    bool held = false;
    const QMetaObject::Connection first = QObject::connect(controller, &OMBR_ProcessingController::metadataProcessed,
                                                           [&] {
                                                               if (!held)
                                                                   hold.holdNext();
                                                               held = true;
                                                           });
    window->folderDropped(many);
    window->analyzeButton->click();
    ASSERT_TRUE(processEventsUntil([&] { return hold.holding() && bar->value() >= 1; }, 60000))
        << "bar " << bar->value();
    QObject::disconnect(first);
    ASSERT_FALSE(analysisEnded());
    QList<QPair<int, int>> fewProgress;
    const QMetaObject::Connection watch = QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) {
        if (value >= 1)
            fewProgress << qMakePair(value, bar->maximum());
    });
    QTest::mouseClick(analysis()->closeButton, Qt::LeftButton);
    window->folderDropped(few);
    QTest::mouseClick(window->analyzeButton, Qt::LeftButton);
    EXPECT_TRUE(hold.holding());
    hold.release();
    ASSERT_TRUE(processEventsUntil([this] { return analysisEnded(); }, 120000)) << summary().toStdString();
    EXPECT_TRUE(summary().startsWith("4 files processed in ")) << summary().toStdString();
    EXPECT_EQ(rowsStillAnalyzing(), 0);
    EXPECT_EQ(window->analysedRows, 4);
    ASSERT_FALSE(fewProgress.isEmpty());
    for (const auto &p : fewProgress)
        EXPECT_EQ(p.second, 4) << "value " << p.first;
    QObject::disconnect(watch);

    // The same forty files twice. The first analysis's results, and its end report, arrive after
    // the second has started, as they do when workers still hold its files.
    window->controller->setRuningThreads(4);
    QSignalSpy results(controller, &OMBR_ProcessingController::metadataProcessed);
    ASSERT_TRUE(analyze(many));
    ASSERT_EQ(results.count(), 40);
    analysis()->close();
    emit controller->metadataFinished();
    window->folderDropped(many);
    window->analyzeButton->click();
    ASSERT_TRUE(processEventsUntil([this] { return !summary().isEmpty(); }, 120000));
    EXPECT_EQ(rowsStillAnalyzing(), 0) << "the summary came before the results: " << summary().toStdString();
    ASSERT_TRUE(processEventsUntil([this] { return analysisEnded(); }, 120000));
    const QString ended = summary();
    for (const QList<QVariant> &late : results.mid(0, 40))
        emit controller->metadataProcessed(late.at(0).value<CR2_data_item>());
    // Queued behind the late results: once it has run, so have they.
    bool handled = false;
    QMetaObject::invokeMethod(window.get(), [&handled] { handled = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(processEventsUntil([&handled] { return handled; }));
    EXPECT_TRUE(bar->isHidden()) << "late results count as new: " << bar->value() << "/" << bar->maximum();
    EXPECT_EQ(window->analysedRows, 40);
    EXPECT_EQ(summary(), ended);
}

// When the results come faster than the window shows them, the end of the analysis shows the
// last batch itself. A slot of that batch that starts the next analysis leaves it alone: no
// summary until the new rows are analysed.
TEST_F(AnalysisFlow, TheEndOfAnAnalysisStopsWhereItsLastBatchStartedTheNext)
{
    const QString one = folderOf("One", 1);
    const QString few = folderOf("Four", 4);
    makeWindow();
    OMBR_ProcessingController *controller = window->controller;
    controller->setRuningThreads(1);
    QProgressBar *bar = analysis()->progressBar;
    bool restarted = false;
    const QMetaObject::Connection restart = QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) {
        if (value < 1 || restarted)
            return;
        restarted = true;
        QTest::mouseClick(analysis()->closeButton, Qt::LeftButton);
        window->folderDropped(few);
        window->analyzeButton->click();
    });
    const WorkerAnswers answers(controller->worker(0));
    window->folderDropped(one);
    window->analyzeButton->click();
    // The result and the end report wait together; posted events alone, so that no batch timer
    // shows the result before the end does.
    ASSERT_TRUE(answers.waitFor(1));
    progress::Watch watch(__FILE__, __LINE__, 60000);
    while (!(restarted && !summary().isEmpty()) && watch.goOn()) {
        QCoreApplication::sendPostedEvents();
        QThread::yieldCurrentThread();
    }
    QObject::disconnect(restart);
    ASSERT_TRUE(restarted);
    ASSERT_FALSE(summary().isEmpty());
    EXPECT_EQ(rowsStillAnalyzing(), 0) << "the summary came before the results: " << summary().toStdString();
    EXPECT_TRUE(summary().startsWith("4 files processed in ")) << summary().toStdString();
    EXPECT_TRUE(bar->isHidden());
}

// Raw files whose names Qt cannot decode are left out of the list; the summary says how many
// and why, with the folders a recursive scan could not enter.
TEST_F(AnalysisFlow, SummaryTellsOfFilesLeftOut)
{
    QTextCodec *const locale = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    const QString folder = folderOf("Card", 2);
    const QByteArray root = QFile::encodeName(folder) + "/";
    // Removed by name: the temporary folder cannot remove what Qt cannot name.
    struct Cleanup
    {
        QByteArray root;
        ~Cleanup()
        {
            unlink((root + "Sommer_\xe9t\xe9/IMG_1.CR2").constData());
            rmdir((root + "Sommer_\xe9t\xe9").constData());
            unlink((root + "\xe9t\xe9.CR2").constData());
        }
    } cleanup{root};
    // Latin-1 names: not valid UTF-8.
    ASSERT_EQ(link(QFile::encodeName(Sources::get().cr2()).constData(), (root + "\xe9t\xe9.CR2").constData()), 0);
    ASSERT_EQ(mkdir((root + "Sommer_\xe9t\xe9").constData(), 0755), 0);
    ASSERT_EQ(link(QFile::encodeName(Sources::get().cr2()).constData(),
                   (root + "Sommer_\xe9t\xe9/IMG_1.CR2").constData()), 0);
    const QString clean = folderOf("Clean", 2);
    makeWindow();

    struct Case
    {
        const char *what;
        QString folder;
        bool recurse;
        QString secondLine; // empty: no second line
    };
    const Case cases[] = {
        {"one file", folder, false, "1 raw file left out: its name is not valid UTF-8"},
        {"a file and a folder", folder, true, "1 raw file and 1 folder left out: their names are not valid UTF-8"},
        {"nothing left out", clean, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        window->recurseCheck->setChecked(c.recurse);
        ASSERT_TRUE(analyze(c.folder)) << summary().toStdString();
        const QStringList lines = summary().split('\n');
        EXPECT_TRUE(lines.first().startsWith("2 files processed in ")) << summary().toStdString();
        EXPECT_TRUE(lines.first().endsWith(", 2 DualPixel RAW files found")) << summary().toStdString();
        EXPECT_EQ(lines.size() > 1 ? lines.at(1) : QString(), c.secondLine);
        EXPECT_LE(lines.size(), 2);
        analysis()->close();
    }
    QTextCodec::setCodecForLocale(locale);
}

} // namespace
