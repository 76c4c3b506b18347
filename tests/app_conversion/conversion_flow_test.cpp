// The road from "Analyze + Convert All" to DNG files on disk, through the real main window,
// controller and worker threads, on a folder of generated CR2 and CR3 files.

#include "common/event_loop.h"
#include "common/file_size_limit.h"
#include "common/run_program.h"
#include "app/analysis/analyze_window.h"
#include "app/files/files_list.h"
#include "app/naming/filename_part.h"
#include "app/window/main_window.h"
#include "app/widgets/message_dialog.h"
#include "common/warning_log.h"
#include "common/worker_reports.h"
#include "engine/processing_controller.h"
#include "platform/dng/dng_file_stream_seams.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QAction>
#include <QHeaderView>
#include <QTableView>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {

const QString kTools = QStringLiteral(OMBRELIX_TEST_TOOLS_DIR);

// The input tree, made once: three Dual Pixel files in three folders and one single-frame file.
class InputTree
{
public:
    static const InputTree &get()
    {
        static InputTree tree;
        return tree;
    }
    QString root() const { return dir.filePath("In"); }
    bool ok = false;

private:
    InputTree()
    {
        QDir().mkpath(dir.filePath("In/sub/deep"));
        ok = make("cr2", "In/IMG_0001.CR2", {}) && make("cr3", "In/sub/IMG_0002.CR3", {})
            && make("cr2", "In/sub/deep/IMG_0003.cr2", {"--seed", "5"})
            && make("cr2", "In/single.CR2", {"--frames", "1"});
    }
    bool make(const char *kind, const QString &rel, const QStringList &extra)
    {
        int status = -1;
        runProgram(kTools + "/rawfixture", QStringList{kind, dir.filePath(rel)} + extra, &status);
        return status == 0;
    }
    QTemporaryDir dir;
};

// Holds the next output stream that reaches a stage of its write there until the test lets it
// go, through the streams' test hook. The hook stays for the whole process and lets every stream
// pass while no hold is set; a hold lets its stream go at the latest when it is destroyed.
class WriteHold
{
public:
    explicit WriteHold(dng_write_stage stage)
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.m);
        s.armed = true;
        s.stage = stage;
        s.caught = s.waiting = s.released = false;
    }
    ~WriteHold()
    {
        release();
        State &s = state();
        std::lock_guard<std::mutex> lock(s.m);
        s.armed = false;
    }
    // Runs the event loop until a stream waits at the stage.
    bool waitHeld(int timeoutMs = 60000) const { return processEventsUntil([this] { return holding(); }, timeoutMs); }
    bool holding() const
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.m);
        return s.waiting;
    }
    void release()
    {
        State &s = state();
        {
            std::lock_guard<std::mutex> lock(s.m);
            s.released = true;
        }
        s.cv.notify_all();
    }

private:
    struct State
    {
        std::mutex m;
        std::condition_variable cv;
        bool armed = false;
        dng_write_stage stage = dng_write_stage::opened;
        bool caught = false; // a stream came to the stage: later ones pass
        bool waiting = false;
        bool released = false;
    };
    static State &state()
    {
        static State *s = [] {
            auto *st = new State;
            dng_file_stream_test_seams().stageHook = [st](dng_write_stage stage) {
                std::unique_lock<std::mutex> lock(st->m);
                if (!st->armed || st->caught || stage != st->stage)
                    return;
                st->caught = st->waiting = true;
                st->cv.wait(lock, [st] { return st->released; });
                st->waiting = false;
            };
            return st;
        }();
        return *s;
    }
};

// Relative paths of every file below root, sorted.
QStringList filesBelow(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

QStringList dngsBelow(const QString &root)
{
    QStringList dngs;
    for (const QString &f : filesBelow(root))
        if (f.endsWith(".dng", Qt::CaseInsensitive))
            dngs << f;
    return dngs;
}

// Closes any modal box that comes up (the warning box) and counts them.
struct ModalCloser
{
    ModalCloser()
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (QWidget *w = QApplication::activeModalWidget())
                if (w->inherits("QMessageBox")) {
                    texts << w->findChild<QLabel *>("qt_msgbox_label")->text();
                    w->close();
                }
        });
        timer.start();
    }
    QTimer timer;
    QStringList texts;
};

class ConversionFlow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InputTree::get().ok) << "rawfixture failed";
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        // The sources are copied, so that DNGs written beside them stay in this test.
        copyTree(InputTree::get().root(), in());
        QDir().mkpath(out());
        window = std::make_unique<OMBR_MainWindow>(false);
        window->inputFolder = in();
        window->recurseCheck->setChecked(true);
    }
    void TearDown() override
    {
        if (window)
            window->analyzeWindow->hide();
        window.reset();
    }
    static void copyTree(const QString &from, const QString &to)
    {
        for (const QString &f : filesBelow(from)) {
            QDir().mkpath(QFileInfo(to + "/" + f).path());
            QFile::copy(from + "/" + f, to + "/" + f);
        }
    }
    QString in() const { return work.filePath("In"); }
    QString out() const { return work.filePath("Out"); }

    // Output location without the folder dialog: the folder is set before the mode.
    void saveInto(int mode, bool mirror)
    {
        window->outputFolder = out();
        window->destFolderTypeCombo->setCurrentIndex(mode);
        window->preserveStructureCheck->setChecked(mirror);
    }
    // "Analyze + Convert All" through its button, then waits for the end of the run.
    bool analyzeAndConvert()
    {
        QTest::mouseClick(window->analyzeConvertButton, Qt::LeftButton);
        return waitForRunEnd();
    }
    // "Analyze", then waits for the analysis summary.
    bool analyze()
    {
        QTest::mouseClick(window->analyzeButton, Qt::LeftButton);
        return waitForAnalysisEnd();
    }
    bool waitForAnalysisEnd()
    {
        OMBR_AnalyzeWindow *a = window->analyzeWindow;
        return processEventsUntil([a] { return a->resultLabel->text().endsWith(" found"); }, 60000);
    }
    bool waitForRunEnd()
    {
        OMBR_AnalyzeWindow *a = window->analyzeWindow;
        const bool ended = processEventsUntil(
            [a] { return a->resultLabel->text().startsWith("<b>Conversion finished</b>") && !a->pauseButton->isVisible(); },
            120000);
        return settleWorkerReports(*window->controller) && ended;
    }
    QString result() const { return window->analyzeWindow->resultLabel->text(); }
    QString rowMessage(const QString &fileName) const
    {
        OMBR_FilesList *m = window->filesModel;
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->items[r].fileName == fileName)
                return m->data(m->index(r, 2)).toString();
        return "(no row)";
    }

    QTemporaryDir settingsDir;
    QTemporaryDir work;
    std::unique_ptr<OMBR_MainWindow> window;
};

// The counts of the result line, the time left out.
void expectCounts(const QString &line, int processed, int written, int skipped, int errors)
{
    const QString counts = line.section(", ", 1);
    EXPECT_TRUE(line.contains(QStringLiteral(": %1 file").arg(processed))) << line.toStdString();
    EXPECT_EQ(counts, QStringLiteral("%1 written, %2 skipped, %3 errors").arg(written).arg(skipped).arg(errors))
        << line.toStdString();
}

TEST_F(ConversionFlow, EachOutputModeWritesWhereTheNamesSay)
{
    struct Case
    {
        const char *what;
        int mode;
        bool mirror;
        int method;
        QString root; // where the DNGs go
        QStringList dngs;
    };
    const Case cases[] = {
        {"beside the sources", 0, false, 0, "In",
         {"IMG_0001-2.dng", "sub/IMG_0002-2.dng", "sub/deep/IMG_0003-2.dng"}},
        {"one folder, both frames", 1, false, 1, "Out",
         {"IMG_0001-1.dng", "IMG_0001-2.dng", "IMG_0002-1.dng", "IMG_0002-2.dng", "IMG_0003-1.dng", "IMG_0003-2.dng"}},
        {"mirrored tree", 1, true, 0, "Out", {"IMG_0001-2.dng", "sub/IMG_0002-2.dng", "sub/deep/IMG_0003-2.dng"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(out()).removeRecursively();
        QDir().mkpath(out());
        for (const QString &f : dngsBelow(in()))
            QFile::remove(in() + "/" + f);
        saveInto(c.mode, c.mirror);
        window->processingMethodCombo->setCurrentIndex(c.method);
        ASSERT_TRUE(analyzeAndConvert()) << result().toStdString();
        const QString root = work.filePath(c.root);
        EXPECT_EQ(dngsBelow(root), c.dngs);
        if (c.root == "In") {
            EXPECT_TRUE(dngsBelow(out()).isEmpty());
        }
        expectCounts(result(), 3, c.dngs.size(), 0, 0);
        EXPECT_EQ(rowMessage("IMG_0002.CR3"), "Done #2: IMG_0002-2.dng");
        EXPECT_EQ(rowMessage("single.CR2"), "");
    }
    if (haveProgram("exiftool")) {
        const QByteArray info = runProgram("exiftool", {"-s", "-s", "-s", "-DNGVersion", "-Model", out() + "/sub/IMG_0002-2.dng"});
        EXPECT_EQ(info, "1.4.0.0\nCanon EOS R5\n");
    }
    if (haveProgram("dcraw")) {
        int status = -1;
        const QByteArray id = runProgram("dcraw", {"-i", "-v", out() + "/sub/deep/IMG_0003-2.dng"}, &status);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(id.contains("Canon")) << id.toStdString();
    }
}

// Ends the process when the GUI thread has not come back and nothing moves any more, or the test's
// time is nearly out (seconds: how long it takes on an idle machine): a deadlock there would stop
// every wait of the test itself.
class Watchdog
{
public:
    Watchdog(int seconds, const char *what)
        : thread([this, seconds, what] {
              progress::Watch watch(__FILE__, __LINE__, seconds * 1000, progress::Waiter::Working);
              std::unique_lock<std::mutex> lock(m);
              while (!cv.wait_for(lock, std::chrono::seconds(1), [this] { return done; })) {
                  if (!watch.goOn()) {
                      std::fprintf(stderr, "%s: no end, the GUI thread is stuck\n", what);
                      std::_Exit(3);
                  }
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_one();
        thread.join();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread thread;
};

// The button itself, through the scan and the real controller: the controller's signals sent
// under its lock come back queued, so the end of the analysis can start the run and the run can end.
TEST_F(ConversionFlow, AnalyzeAndConvertAllButtonRunsToTheEnd)
{
    saveInto(1, false);
    const Watchdog watchdog(150, "Analyze + Convert All");
    QTest::mouseClick(window->analyzeConvertButton, Qt::LeftButton);
    EXPECT_TRUE(window->analyzeWindow->isVisible());
    ASSERT_TRUE(waitForRunEnd()) << result().toStdString();
    EXPECT_EQ(dngsBelow(out()), QStringList({"IMG_0001-2.dng", "IMG_0002-2.dng", "IMG_0003-2.dng"}));
    expectCounts(result(), 3, 3, 0, 0);
    EXPECT_EQ(rowMessage("IMG_0003.cr2"), "Done #2: IMG_0003-2.dng");
    EXPECT_EQ(window->filesModel->rowCount(), 4);
}

// Under a file-size limit every DNG's write fails with the system's error, as the program sets
// its process up (SIGXFSZ ignored at its entry, here by the test's main): each job reports 19
// with that reason and leaves nothing behind, and the run goes on to its end.
TEST_F(ConversionFlow, AFileSizeLimitFailsEachWriteAndTheRunGoesOn)
{
    saveInto(1, false);
    WarningLog warnings;
    const bool ended = [&] {
        const FileSizeLimit limit(16 * 1024);
        return analyzeAndConvert();
    }();
    ASSERT_TRUE(ended) << result().toStdString();
    expectCounts(result(), 3, 0, 0, 3);
    for (const char *name : {"IMG_0001.CR2", "IMG_0002.CR3", "IMG_0003.cr2"})
        EXPECT_EQ(rowMessage(name), QStringLiteral("Could not write %1-2.dng").arg(QFileInfo(name).completeBaseName()));
    EXPECT_EQ(QDir(out()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    const QStringList reasons = warnings.lines().filter(" not written: ");
    EXPECT_EQ(reasons.size(), 3) << warnings.lines().join('\n').toStdString();
    for (const QString &reason : reasons)
        EXPECT_TRUE(reason.endsWith(QString::fromLocal8Bit(std::strerror(EFBIG)))) << reason.toStdString();
}

TEST_F(ConversionFlow, ExistingFilePolicies)
{
    saveInto(1, false);
    window->overwriteCombo->setCurrentIndex(0);
    ASSERT_TRUE(analyzeAndConvert());
    const QStringList first = {"IMG_0001-2.dng", "IMG_0002-2.dng", "IMG_0003-2.dng"};
    ASSERT_EQ(dngsBelow(out()), first);

    // Skip: a second run with the same names writes nothing.
    QFile marker(out() + "/IMG_0002-2.dng");
    const qint64 size = marker.size();
    ASSERT_TRUE(analyzeAndConvert());
    EXPECT_EQ(dngsBelow(out()), first);
    expectCounts(result(), 3, 0, 3, 0);
    EXPECT_EQ(rowMessage("IMG_0002.CR3"), "IMG_0002-2.dng already exists");
    EXPECT_EQ(marker.size(), size);

    // Overwrite: the files are written again in place.
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly | QIODevice::Truncate));
    marker.write("not a DNG");
    marker.close();
    window->overwriteCombo->setCurrentIndex(1);
    ASSERT_TRUE(analyzeAndConvert());
    EXPECT_EQ(dngsBelow(out()), first);
    expectCounts(result(), 3, 3, 0, 0);
    EXPECT_EQ(QFileInfo(marker.fileName()).size(), size);

    // Numbered: new files take the first free numbered names.
    window->overwriteCombo->setCurrentIndex(2);
    ASSERT_TRUE(analyzeAndConvert());
    EXPECT_EQ(dngsBelow(out()), QStringList({"IMG_0001-2-(1).dng", "IMG_0001-2.dng", "IMG_0002-2-(1).dng",
                                             "IMG_0002-2.dng", "IMG_0003-2-(1).dng", "IMG_0003-2.dng"}));
    expectCounts(result(), 3, 3, 0, 0);
    EXPECT_EQ(rowMessage("IMG_0001.CR2"), "Done #2: IMG_0001-2-(1).dng");
}

TEST_F(ConversionFlow, SequenceNumbersAdvanceAcrossRuns)
{
    saveInto(1, false);
    window->nameParts[1]->setCurrentIndex(6); // "  3 digit"
    window->sequenceStartSpin->setValue(7);
    ASSERT_TRUE(analyzeAndConvert());
    // The numbers follow the rows, in the order the scan listed the files.
    QStringList expected;
    int number = 7;
    for (const CR2_data_item &row : window->filesModel->items)
        if (row.fileName.startsWith("IMG_"))
            expected << QStringLiteral("%1%2-2.dng").arg(QFileInfo(row.fileName).completeBaseName()).arg(number++, 3, 10, QLatin1Char('0'));
    expected.sort();
    EXPECT_EQ(dngsBelow(out()), expected);
    EXPECT_EQ(window->sequenceStartSpin->value(), 10);
}

TEST_F(ConversionFlow, PauseThenResumeFinishesTheRun)
{
    saveInto(1, false);
    window->controller->setRuningThreads(1);
    QTest::mouseClick(window->analyzeConvertButton, Qt::LeftButton);
    OMBR_AnalyzeWindow *a = window->analyzeWindow;
    ASSERT_TRUE(processEventsUntil([a] { return a->pauseButton->isVisible() && a->pauseButton->text() == "Pause"; }, 60000));
    QTest::mouseClick(a->pauseButton, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([a] { return a->pauseButton->text() == "Resume"; }, 60000));
    EXPECT_TRUE(a->pauseButton->isEnabled());
    EXPECT_FALSE(a->convertAllButton->isEnabled());
    const int writtenWhilePaused = dngsBelow(out()).size();
    EXPECT_LT(writtenWhilePaused, 3);
    QTest::mouseClick(a->pauseButton, Qt::LeftButton);
    ASSERT_TRUE(waitForRunEnd());
    EXPECT_EQ(dngsBelow(out()).size(), 3);
    expectCounts(result(), 3, 3, 0, 0);
    EXPECT_EQ(a->pauseButton->text(), "Pause");
    EXPECT_TRUE(a->convertAllButton->isEnabled());
}

TEST_F(ConversionFlow, ClosingTheAnalysisWindowCancelsTheAutomaticConversion)
{
    saveInto(1, false);
    QObject context;
    bool analysed = false;
    QObject::connect(window->controller, &OMBR_ProcessingController::metadataFinished, &context,
                     [&analysed] { analysed = true; });
    QTest::mouseClick(window->analyzeConvertButton, Qt::LeftButton);
    window->analyzeWindow->close();
    // The analysis still ends on the hidden window; nothing is converted. A conversion started
    // at its end would have its jobs queued or running once the window has taken the end.
    OMBR_AnalyzeWindow *a = window->analyzeWindow;
    ASSERT_TRUE(processEventsUntil([&analysed] { return analysed; }, 60000));
    ASSERT_TRUE(settleWorkerReports(*window->controller));
    EXPECT_TRUE(result().endsWith(" found")) << result().toStdString();
    EXPECT_EQ(window->controller->queuedJobs(), 0);
    EXPECT_EQ(window->controller->busyWorkers(), 0);
    EXPECT_TRUE(dngsBelow(out()).isEmpty());
    EXPECT_FALSE(a->pauseButton->isVisible());
    EXPECT_TRUE(a->convertAllButton->isEnabled());
}

TEST_F(ConversionFlow, NoUsableOutputFolderRefusesTheRun)
{
    saveInto(1, false);
    ModalCloser closer;
    ASSERT_TRUE(analyze());
    ASSERT_TRUE(window->analyzeWindow->convertAllButton->isEnabled());
    ASSERT_TRUE(QDir(out()).removeRecursively());
    QTest::mouseClick(window->analyzeWindow->convertAllButton, Qt::LeftButton);
    processEventsUntil([&closer] { return !closer.texts.isEmpty(); }, 5000);
    EXPECT_EQ(closer.texts, QStringList{"Output folder " + out() + " not a folder or not writable"});
    EXPECT_TRUE(dngsBelow(work.path()).isEmpty());
    EXPECT_TRUE(window->analyzeWindow->convertAllButton->isEnabled());
    EXPECT_FALSE(window->analyzeWindow->pauseButton->isVisible());
}

TEST_F(ConversionFlow, LateReportsOfAnEarlierRunAreDropped)
{
    saveInto(1, false);
    ASSERT_TRUE(analyzeAndConvert());
    const auto before = window->statistics;
    const QString message = rowMessage("IMG_0001.CR2");
    // A report that names row 0 without this run's id, as a report of an earlier run would.
    window->processItemProgress(16, 0, "IMG_0001-2.dng");
    window->processItemProgress(1, -1, "");
    EXPECT_EQ(window->statistics, before);
    EXPECT_EQ(rowMessage("IMG_0001.CR2"), message);
}

// After a run, the next analysis starts from a clean window: no result line of the run (also
// when the start is refused), the table follows the analysis from its first row, and the
// progress bar counts the rows analysed up to all of them.
TEST_F(ConversionFlow, TheNextAnalysisStartsClean)
{
    saveInto(1, false);
    ASSERT_TRUE(analyzeAndConvert());
    OMBR_AnalyzeWindow *a = window->analyzeWindow;
    ASSERT_GT(a->lastScrolledRow, 0);

    QList<int> values;
    QObject::connect(a->progressBar, &QProgressBar::valueChanged, [&values](int v) { values << v; });
    QTest::mouseClick(window->analyzeButton, Qt::LeftButton);
    EXPECT_EQ(result(), "");
    EXPECT_EQ(a->lastScrolledRow, 0);
    EXPECT_FALSE(a->pauseButton->isVisible());
    ASSERT_TRUE(waitForAnalysisEnd());
    const int rows = window->filesModel->rowCount();
    ASSERT_EQ(rows, 4);
    ASSERT_FALSE(values.isEmpty());
    EXPECT_EQ(*std::max_element(values.begin(), values.end()), rows);
    EXPECT_EQ(a->progressBar->maximum(), rows);

    // One file: the bar reads all of it once its result is in.
    const QString single = work.filePath("Single");
    QDir().mkpath(single);
    ASSERT_TRUE(QFile::copy(in() + "/single.CR2", single + "/single.CR2"));
    window->folderDropped(single);
    values.clear();
    ASSERT_TRUE(analyze());
    ASSERT_FALSE(values.isEmpty());
    EXPECT_EQ(*std::max_element(values.begin(), values.end()), 1);
    EXPECT_EQ(a->progressBar->maximum(), 1);

    // A refused start leaves no stale line either.
    window->folderDropped(in());
    ASSERT_TRUE(analyzeAndConvert());
    ModalCloser closer;
    ASSERT_TRUE(QDir(out()).removeRecursively());
    a->close();
    QTest::mouseClick(window->analyzeButton, Qt::LeftButton);
    processEventsUntil([&closer] { return !closer.texts.isEmpty(); }, 5000);
    EXPECT_EQ(closer.texts, QStringList{"Output folder " + QDir::toNativeSeparators(out()) + " not a folder or not writable"});
    EXPECT_EQ(result(), "");
}

// A run closed while a job is converted, or while paused, must not reach the analysis started
// right after it: its end report neither replaces that analysis's summary nor enables
// "Convert All" without a row to convert, and no live Pause or Resume is left. A conversion
// started afterwards runs to its end. The run's first job is held at the start of its first DNG
// until the test has done what it needs done while the job runs.
TEST_F(ConversionFlow, AClosedRunLeavesTheNextAnalysisAlone)
{
    const Watchdog watchdog(400, "closed runs");
    saveInto(1, false);
    window->processingMethodCombo->setCurrentIndex(1);
    OMBR_AnalyzeWindow *a = window->analyzeWindow;
    OMBR_ProcessingController *controller = window->controller;
    // One folder of one Dual Pixel file, one of two, and for the next analysis one single-frame
    // file: no row to convert.
    const QString one = work.filePath("One"), two = work.filePath("Two"), small = work.filePath("Small");
    for (const QString &folder : {one, two, small})
        QDir().mkpath(folder);
    ASSERT_TRUE(QFile::copy(in() + "/IMG_0001.CR2", one + "/IMG_0001.CR2"));
    ASSERT_TRUE(QFile::copy(in() + "/IMG_0001.CR2", two + "/IMG_0001.CR2"));
    ASSERT_TRUE(QFile::copy(in() + "/sub/deep/IMG_0003.cr2", two + "/IMG_0003.cr2"));
    ASSERT_TRUE(QFile::copy(in() + "/single.CR2", small + "/single.CR2"));

    QStringList order;
    QObject::connect(controller, &OMBR_ProcessingController::metadataFinished, [&order] { order << "analysed"; });
    QObject::connect(controller, &OMBR_ProcessingController::processingFinished, [&order] { order << "run ended"; });

    struct Case
    {
        const char *what;
        bool pause;
        QString folder;
        int threads; // with one file, two workers: the next analysis does not wait for the job
        int files;
    };
    const Case cases[] = {
        {"closed while a job runs", false, one, 2, 1},
        {"closed while paused", true, two, 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(out()).removeRecursively();
        QDir().mkpath(out());
        controller->setRuningThreads(c.threads);
        window->folderDropped(c.folder);
        WriteHold hold(dng_write_stage::opened);
        QTest::mouseClick(window->analyzeConvertButton, Qt::LeftButton);
        // The run has begun (its statistics are new) and its first job waits in its write.
        ASSERT_TRUE(hold.waitHeld()) << result().toStdString();
        ASSERT_TRUE(processEventsUntil([this, a] {
            return a->pauseButton->isVisible() && window->statistics.value(CR2_StatProcessed) > 0;
        }));
        if (c.pause) {
            QTest::mouseClick(a->pauseButton, Qt::LeftButton);
            hold.release();
            ASSERT_TRUE(processEventsUntil([a] { return a->pauseButton->text() == "Resume"; }, 120000));
            ASSERT_EQ(controller->queuedJobs(), 1);
        }
        order.clear();
        QTest::mouseClick(a->closeButton, Qt::LeftButton);
        ASSERT_FALSE(a->isVisible());
        window->folderDropped(small);
        QTest::mouseClick(window->analyzeButton, Qt::LeftButton);
        EXPECT_EQ(result(), "");
        EXPECT_FALSE(a->pauseButton->isVisible());
        EXPECT_FALSE(a->convertAllButton->isEnabled());
        // What the close sent, a paused run's end among it, is queued before this; the end of the
        // new analysis is queued after it. Once it has run, the closed run's reports have had
        // their turn, and the new analysis's line is still empty.
        bool reportsHandled = false;
        QString lineThen;
        bool pauseThen = true;
        QMetaObject::invokeMethod(window.get(), [&, a] {
            reportsHandled = true;
            lineThen = result();
            pauseThen = a->pauseButton->isVisible();
        }, Qt::QueuedConnection);
        ASSERT_TRUE(processEventsUntil([&reportsHandled] { return reportsHandled; }));
        EXPECT_EQ(lineThen.toStdString(), "");
        EXPECT_FALSE(pauseThen);

        ASSERT_TRUE(waitForAnalysisEnd()) << order.join(", ").toStdString();
        if (!c.pause) {
            // The analysis is over while the closed run's job still waits; now that job ends.
            EXPECT_TRUE(hold.holding());
            EXPECT_EQ(controller->busyWorkers(), 1);
            EXPECT_EQ(order, QStringList{"analysed"});
            hold.release();
        }
        ASSERT_TRUE(processEventsUntil([&] { return controller->busyWorkers() == 0; }, 120000))
            << order.join(", ").toStdString();
        ASSERT_TRUE(settleWorkerReports(*controller));
        if (!c.pause) {
            EXPECT_EQ(order, QStringList({"analysed", "run ended"}));
        }
        EXPECT_TRUE(result().startsWith("1 files processed in ")) << result().toStdString();
        EXPECT_TRUE(result().endsWith(", 0 DualPixel RAW files found")) << result().toStdString();
        EXPECT_FALSE(a->convertAllButton->isEnabled());
        EXPECT_FALSE(a->pauseButton->isVisible());
        EXPECT_EQ(a->pauseButton->text(), "Pause");
        EXPECT_FALSE(controller->isPaused());

        // The run after it converts every file and ends.
        a->close();
        window->folderDropped(c.folder);
        QDir(out()).removeRecursively();
        QDir().mkpath(out());
        ASSERT_TRUE(analyzeAndConvert()) << result().toStdString();
        expectCounts(result(), c.files, 2 * c.files, 0, 0);
        EXPECT_EQ(dngsBelow(out()).size(), 2 * c.files);
        a->close();
    }
}

// While a folder scan runs, nothing that changes the input or the output can be used; the
// scanned folder stays the root of the mirrored tree.
TEST_F(ConversionFlow, InputAndOutputAreLockedWhileAScanRuns)
{
    saveInto(1, true);
    const QString other = work.filePath("Other");
    QDir().mkpath(other);
    // Each reading of the clock is 2 s later: the scan's dialog comes at its first entry.
    qint64 now = 0;
    window->clock = [&now] { return now += 2000; };
    bool tried = false;
    QList<QWidget *> enabledDuringScan;
    const QList<QWidget *> locked = {window->selectInputButton, window->recurseCheck, window->destFolderTypeCombo,
                                     window->selectOutputButton, window->preserveStructureCheck};
    bool actionsEnabled = true;
    // A folder dialog that opens anyway picks the other folder, as a user would.
    QTimer picker;
    QObject::connect(&picker, &QTimer::timeout, [&] {
        if (auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            d->setDirectory(other);
            d->selectFile(other);
            QMetaObject::invokeMethod(d, "accept");
        }
    });
    picker.start(20);
    QTimer poke;
    QObject::connect(&poke, &QTimer::timeout, [&] {
        if (tried || !window->findChild<OMBR_MessageDialog *>())
            return;
        tried = true;
        for (QWidget *w : locked)
            if (w->isEnabled())
                enabledDuringScan << w;
        actionsEnabled = window->actions.value("OpenFolder")->isEnabled() || window->actions.value("Preferences")->isEnabled();
        QTest::mouseClick(window->selectInputButton, Qt::LeftButton);
        window->actions.value("OpenFolder")->trigger();
        QTest::mouseClick(window->recurseCheck, Qt::LeftButton);
    });
    poke.start(0);
    QTest::mouseClick(window->analyzeConvertButton, Qt::LeftButton);
    ASSERT_TRUE(tried);
    poke.stop();
    EXPECT_TRUE(enabledDuringScan.isEmpty()) << enabledDuringScan.size();
    EXPECT_FALSE(actionsEnabled);
    EXPECT_EQ(window->inputFolder, in());
    EXPECT_TRUE(window->recurseCheck->isChecked());
    for (QWidget *w : locked)
        EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(window->actions.value("OpenFolder")->isEnabled());
    EXPECT_TRUE(window->actions.value("Preferences")->isEnabled());
    ASSERT_TRUE(waitForRunEnd()) << result().toStdString();
    EXPECT_EQ(dngsBelow(out()), QStringList({"IMG_0001-2.dng", "sub/IMG_0002-2.dng", "sub/deep/IMG_0003-2.dng"}));
}

// The "Processing status" column is as wide as its longest text in the font the table draws
// with, not in a larger one that pushes the other columns out of view.
TEST_F(ConversionFlow, StatusColumnIsMeasuredInTheTablesFont)
{
    // A window built with the stored base size of 12 points.
    QSettings("Korvel LLC", "Ombrelix").setValue("StandardFontSize", 12);
    window = std::make_unique<OMBR_MainWindow>(false);
    window->inputFolder = in();
    window->recurseCheck->setChecked(true);
    saveInto(1, false);
    window->overwriteCombo->setCurrentIndex(0);
    ASSERT_TRUE(analyzeAndConvert());
    ASSERT_TRUE(analyzeAndConvert()); // every row now ends on its longest text, "… already exists"
    QTableView *table = window->analyzeWindow->tableView;
    // The table's rows are drawn 3 points below the base size above 11 points.
    EXPECT_EQ(table->font().pointSize(), 9);
    const QFontMetrics drawn(table->font());
    // The widest message these rows can show: their names are shorter than its text.
    const int text = drawn.horizontalAdvance("Could not allocate memory for decode");
    const int width = table->horizontalHeader()->sectionSize(2);
    EXPECT_GE(width, text);
    EXPECT_LE(width, text + 4 * drawn.averageCharWidth()) << "text " << text;
    EXPECT_EQ(rowMessage("IMG_0001.CR2"), "IMG_0001-2.dng already exists");
}

} // namespace
