#include "app/analysis/analyze_window.h"
#include "app/files/files_list.h"
#include "app/preferences/preferences.h"
#include "app/preferences/settings.h"
#include "app/widgets/scroll_dialog.h"
#include "app/widgets/splash.h"
#include "app/window/main_window.h"
#include "app/window/style_sheet.h"
#include "engine/processing_controller.h"
#include "engine/records.h"
#include "platform/desktop/process_setup.h"
#include "platform/dng/dng_xmp_sdk.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <vector>

// Start-up to a visible main window, where its time goes, and the analysis of many small raw
// files on every worker.
// usage: bench_app RAWFIXTURE [FILES [OMBRELIX]] (run it under xvfb-run for a real window; with
// OMBRELIX, the program itself is started too and timed until its window is mapped)
//        bench_app RAWFIXTURE --analysis-window [ROWS...] (default 5000 50000): the analysis of
// a folder of ROWS small raw files through the main window and its analysis window, beside the
// controller alone on the same files; the window's time should grow linearly with the rows and
// stay within twice the controller's, and the longest event-loop gap after the list is loaded
// should stay under 100 ms beside the controller's own.
//        bench_app RAWFIXTURE --table-changes [ROWS] (default 50000): the event loop's longest gap
// as the analysis window follows changes of many rows: the analysis of a folder of files that are
// no raw files, a palette switch, select all and others (each should stay under 100 ms).
namespace {

// Milliseconds from this process's start (as the kernel records it) to now.
double msSinceProcessStart()
{
    std::ifstream stat("/proc/self/stat");
    std::string field;
    // Field 22 is the start time in clock ticks since boot; the command name holds no spaces here.
    for (int i = 0; i < 22 && stat >> field; ++i) {
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double started = std::stod(field) * 1000.0 / double(sysconf(_SC_CLK_TCK));
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6 - started;
}

// Times one step of the start-up, the first time it runs in this process.
class StepTimer
{
public:
    template <typename F> void step(const char *what, F &&f)
    {
        QElapsedTimer t;
        t.start();
        f();
        const double ms = t.nsecsElapsed() / 1e6;
        total += ms;
        std::printf("  %-58s %7.1f ms\n", what, ms);
    }
    double total = 0;
};

// The main window's start-up split into the steps its constructor takes, each timed when it
// first runs in the process; what is left of the constructor is then the widgets themselves.
void startupBreakdown(double qapplicationMs)
{
    std::printf("start-up steps, first run in this process:\n");
    std::printf("  %-58s %7.1f ms\n", "QApplication (platform plugin, X connection)", qapplicationMs);
    StepTimer steps;
    int lineHeight = 0;
    steps.step("first font metrics (fontconfig)", [&] { lineHeight = tahomaLineHeight(11); });
    steps.step("settings store read", [] {
        PreferenceMap p = defaultPreferences();
        OMBR_Settings store;
        loadPreferences(p, store);
    });
    // The same few widgets without and then with the style sheet: the first pays for the style
    // and the first widgets, the difference is the style sheet's.
    const auto probe = [&](bool styled) {
        QWidget window;
        if (styled)
            window.setStyleSheet(buildStyleSheet(11, lineHeight));
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(new QPushButton(QStringLiteral("Analyze"), &window));
        layout->addWidget(new QCheckBox(QStringLiteral("Recurse subfolders"), &window));
        layout->addWidget(new QComboBox(&window));
        window.ensurePolished();
        window.adjustSize();
    };
    steps.step("first widgets, no style sheet (style, first polish)", [&] { probe(false); });
    steps.step("the same widgets with the window's style sheet", [&] { probe(true); });
    steps.step("splash", [] { OMBR_splash splash(12, nullptr); });
    steps.step("two text dialogs, licence text set", [] {
        OMBR_ScrollDialog debug(QStringLiteral("Debug log"), true, nullptr);
        OMBR_ScrollDialog eula(QStringLiteral("Licence"), false, nullptr);
        eula.textView->setPlainText(OMBR_MainWindow::licenceText());
    });
    steps.step("analysis window", [] { OMBR_AnalyzeWindow analysis(nullptr); });
    steps.step("processing controller and its worker threads", [] {
        OMBR_ProcessingController controller(QThread::idealThreadCount());
    });
    steps.step("XMP layer initialisation", [] { dng_xmp_sdk::InitializeSDK(); });
    OMBR_MainWindow *window = nullptr;
    steps.step("main window constructor, the steps above warm", [&] { window = new OMBR_MainWindow(false); });
    steps.step("show to first expose", [&] {
        window->show();
        QElapsedTimer t;
        t.start();
        while (!(window->windowHandle() && window->windowHandle()->isExposed()) && t.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    });
    steps.step("first paint of the exposed window", [&] { window->repaint(); });
    delete window;
    std::printf("  %-58s %7.1f ms\n", "sum from QApplication on", qapplicationMs + steps.total);
}

// Median time from starting the program to its main window being mapped, over runs.
void programStartup(const QString &ombrelix, int runs)
{
    std::vector<double> times;
    QTemporaryDir config;
    for (int i = 0; i < runs; ++i) {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer t;
        t.start();
        program.start(ombrelix, QStringList());
        double ms = -1;
        while (t.elapsed() < 30000) {
            QProcess search;
            search.start(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                          QStringLiteral("^Ombrelix$")});
            search.waitForFinished(5000);
            if (!search.readAllStandardOutput().trimmed().isEmpty()) {
                ms = t.nsecsElapsed() / 1e6;
                break;
            }
        }
        program.terminate();
        program.waitForFinished(10000);
        if (ms < 0) {
            std::printf("the program's window did not appear\n");
            return;
        }
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("program start to its mapped main window, median of %d: %.1f ms (min %.1f, max %.1f; "
                "target 500 ms)\n",
                runs, times[times.size() / 2], times.front(), times.back());
}

double windowStartupMs()
{
    QElapsedTimer timer;
    timer.start();
    OMBR_MainWindow window(false, nullptr, Qt::WindowFlags());
    window.show();
    QCoreApplication::postEvent(&window, new OMBR_StartEvent, Qt::NormalEventPriority);
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return timer.nsecsElapsed() / 1e6;
}

bool makeFixtures(const QString &rawfixture, const QString &dir, int count)
{
    for (int i = 0; i < count; ++i) {
        const bool cr3 = i % 2;
        const QString name = QStringLiteral("%1/IMG_%2.%3").arg(dir).arg(i, 4, 10, QLatin1Char('0'))
                                 .arg(cr3 ? QStringLiteral("CR3") : QStringLiteral("CR2"));
        QProcess p;
        p.start(rawfixture, {cr3 ? QStringLiteral("cr3") : QStringLiteral("cr2"), name,
                             QStringLiteral("--seed"), QString::number(i + 1)});
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return false;
    }
    return true;
}

// CPU time of the calling thread, in milliseconds.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// Lets events in until done() holds or the deadline passes, sleeping while none come.
template <typename F> void waitUntil(F done, qint64 deadlineMs)
{
    QElapsedTimer timer;
    timer.start();
    QTimer wake; // bounds each wait, so that the deadline is seen
    wake.start(100);
    while (!done() && timer.elapsed() < deadlineMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// The GUI thread's event-loop gaps: how late a 5 ms timer fires at the longest, from start() on,
// and how often it came more than 100 ms apart.
class EventLoopGaps
{
public:
    EventLoopGaps()
    {
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [this] {
            const double now = clock.nsecsElapsed() / 1e6;
            const double gap = now - last;
            last = now;
            longestMs = std::max(longestMs, gap);
            over100 += gap > 100;
        });
    }
    void start()
    {
        longestMs = 0;
        over100 = 0;
        clock.start();
        last = 0;
        tick.start();
    }
    void stop() { tick.stop(); }
    double longestMs = 0;
    int over100 = 0;

private:
    QTimer tick;
    QElapsedTimer clock;
    double last = 0;
};

double analysisMs(const QString &dir, int *states, double *guiCpuMs = nullptr, EventLoopGaps *gaps = nullptr)
{
    const int cores = QThread::idealThreadCount();
    OMBR_ProcessingController controller(cores);
    controller.setRuningThreads(cores);
    QList<CR2_data_item> items;
    const QStringList files = QDir(dir).entryList(QDir::Files, QDir::Name);
    for (int i = 0; i < files.size(); ++i) {
        CR2_data_item item;
        item.groupId = i;
        item.filePath = dir + QLatin1Char('/') + files.at(i);
        item.fileName = files.at(i);
        item.dirPath = dir;
        item.suffix = QFileInfo(files.at(i)).suffix();
        items.append(item);
    }
    bool finished = false;
    QObject::connect(&controller, &OMBR_ProcessingController::metadataProcessed,
                     [states](const CR2_data_item &d) { ++states[qBound(0, d.detectionState, 5)]; });
    QObject::connect(&controller, &OMBR_ProcessingController::metadataFinished, [&finished] { finished = true; });
    QElapsedTimer timer;
    timer.start();
    const double cpu = threadCpuMs();
    if (gaps)
        gaps->start();
    controller.submitMetadataQueue(items);
    controller.runMetadataQueue();
    waitUntil([&finished] { return finished; }, 600000);
    if (gaps)
        gaps->stop();
    if (guiCpuMs)
        *guiCpuMs = threadCpuMs() - cpu;
    return timer.nsecsElapsed() / 1e6;
}

// Links count names in dir to a few distinct fixtures, CR2 and CR3 in turn.
bool linkFixtures(const QString &rawfixture, const QString &dir, int count)
{
    QTemporaryDir sources;
    const int distinct = 8;
    if (!makeFixtures(rawfixture, sources.path(), distinct))
        return false;
    const QStringList made = QDir(sources.path()).entryList(QDir::Files, QDir::Name);
    for (int i = 0; i < count; ++i) {
        const QString from = sources.filePath(made.at(i % made.size()));
        const QString to = QStringLiteral("%1/IMG_%2.%3").arg(dir).arg(i, 6, 10, QLatin1Char('0'))
                               .arg(QFileInfo(from).suffix());
        if (link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
            return false;
    }
    return true;
}

struct WindowAnalysis
{
    double totalMs = -1;  // from the "Analyze" click to the summary line
    double listedMs = -1; // from the list being loaded (after the folder scan) to the summary
    double guiCpuMs = 0;  // the GUI thread's processor time over the whole analysis
    double longestGapMs = 0;       // the event loop's longest gap over the whole analysis
    double longestListedGapMs = 0; // the same from the list being loaded to the summary
    int gapsOver100 = 0;           // gaps over 100 ms after the list was loaded
    int rows = 0;
};

// "Analyze" on the main window over dir, on every worker, until the analysis summary shows.
WindowAnalysis windowAnalysis(const QString &dir)
{
    WindowAnalysis result;
    OMBR_MainWindow window(false);
    window.controller->setRuningThreads(QThread::idealThreadCount());
    window.inputFolder = dir;
    window.show();
    waitUntil([&window] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 30000);
    QElapsedTimer timer;
    // Gaps from the click on, and again from the list on (its start measures the rows).
    EventLoopGaps gaps, listedGaps;
    QObject::connect(window.filesModel, &QAbstractItemModel::modelAboutToBeReset, [&] { listedGaps.start(); });
    QObject::connect(window.filesModel, &QAbstractItemModel::modelReset,
                     [&] { result.listedMs = timer.nsecsElapsed() / 1e6; });
    QLabel *summary = window.analyzeWindow->resultLabel;
    const double cpu = threadCpuMs();
    timer.start();
    gaps.start();
    // Queued, so that the click's own work counts as a gap too.
    QTimer::singleShot(0, window.analyzeButton, &QAbstractButton::click);
    waitUntil([summary] { return summary->text().contains(QLatin1String(" found")); }, 600000);
    const double ended = timer.nsecsElapsed() / 1e6;
    gaps.stop();
    listedGaps.stop();
    result.longestGapMs = gaps.longestMs;
    result.longestListedGapMs = listedGaps.longestMs;
    result.gapsOver100 = listedGaps.over100;
    result.guiCpuMs = threadCpuMs() - cpu;
    if (summary->text().contains(QLatin1String(" found"))) {
        result.totalMs = ended;
        result.listedMs = ended - result.listedMs;
    }
    result.rows = window.filesModel->rowCount();
    window.analyzeWindow->hide();
    return result;
}

int analysisWindowBench(const QString &rawfixture, QStringList counts)
{
    if (counts.isEmpty())
        counts = QStringList{QStringLiteral("5000"), QStringLiteral("50000")};
    std::printf("analysis of a folder through the main window beside the controller alone, %d workers:\n",
                QThread::idealThreadCount());
    double firstRows = 0, firstWindow = 0;
    for (const QString &countText : counts) {
        const int count = countText.toInt();
        QTemporaryDir dir;
        if (count < 1 || !linkFixtures(rawfixture, dir.path(), count)) {
            std::fprintf(stderr, "could not make %s fixtures\n", qPrintable(countText));
            return 1;
        }
        // The better of two rounds of each, the controller first: both read the files from cache.
        double controllerMs = 1e300, controllerCpuMs = 0, controllerGapMs = 0;
        WindowAnalysis best;
        for (int round = 0; round < 2; ++round) {
            int states[6] = {};
            double cpu = 0;
            EventLoopGaps gaps;
            const double ms = analysisMs(dir.path(), states, &cpu, &gaps);
            if (ms < controllerMs) {
                controllerMs = ms;
                controllerCpuMs = cpu;
                controllerGapMs = gaps.longestMs;
            }
            const WindowAnalysis w = windowAnalysis(dir.path());
            if (w.totalMs < 0 || w.rows != count) {
                std::printf("  %6d rows: the window's analysis did not end (%d rows listed)\n", count, w.rows);
                return 1;
            }
            if (best.totalMs < 0 || w.totalMs < best.totalMs)
                best = w;
        }
        std::printf("  %6d rows: controller %8.1f ms (GUI thread busy %7.1f ms); window %8.1f ms (%5.1f us a "
                    "row; GUI thread busy %7.1f ms), of which after the folder scan %8.1f ms; window / "
                    "controller %.2f (target at most 2)\n",
                    count, controllerMs, controllerCpuMs, best.totalMs, best.totalMs * 1000.0 / count,
                    best.guiCpuMs, best.listedMs, best.totalMs / controllerMs);
        std::printf("          longest event-loop gap: controller %.1f ms; window %.1f ms from the click, %.1f ms "
                    "from the list loaded on, %d gaps over 100 ms (target under 100 ms beside the "
                    "controller's)\n",
                    controllerGapMs, best.longestGapMs, best.longestListedGapMs, best.gapsOver100);
        if (firstRows == 0) {
            firstRows = count;
            firstWindow = best.totalMs;
        } else {
            std::printf("          %.1fx the rows of the first count took %.1fx its window time (linear: %.1fx)\n",
                        count / firstRows, best.totalMs / firstWindow, count / firstRows);
        }
    }
    return 0;
}

// Links count names ending in .CR2 in dir to one file that is no raw file.
bool linkNonRawFiles(const QString &dir, int count)
{
    QTemporaryDir source;
    QFile text(source.filePath(QStringLiteral("notes.txt")));
    if (!text.open(QIODevice::WriteOnly) || text.write("not a raw file\n") < 0)
        return false;
    text.close();
    for (int i = 0; i < count; ++i) {
        const QString to = QStringLiteral("%1/IMG_%2.CR2").arg(dir).arg(i, 6, 10, QLatin1Char('0'));
        if (link(QFile::encodeName(text.fileName()).constData(), QFile::encodeName(to).constData()) != 0)
            return false;
    }
    return true;
}

// The event loop's longest gap from a change, queued, until the loop has been idle a while.
double gapAfter(const std::function<void()> &change, double *callMs)
{
    EventLoopGaps gaps;
    gaps.start();
    QTimer::singleShot(0, [&] {
        QElapsedTimer t;
        t.start();
        change();
        *callMs = t.nsecsElapsed() / 1e6;
    });
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    gaps.stop();
    return gaps.longestMs;
}

// The analysis window over many rows: the analysis of a folder of files that are no raw files,
// whose narrower results come in row order; then, on a list of as many analysed rows, a palette
// switch, select all, deselect all, the end of an analysis and the messages cleared.
int tableChangesBench(int count)
{
    std::printf("the analysis window over %d rows, longest event-loop gap (target under 100 ms):\n", count);
    {
        QTemporaryDir dir;
        if (!linkNonRawFiles(dir.path(), count)) {
            std::fprintf(stderr, "could not make %d files\n", count);
            return 1;
        }
        const WindowAnalysis w = windowAnalysis(dir.path());
        if (w.totalMs < 0 || w.rows != count) {
            std::printf("  the analysis of files that are no raw files did not end (%d rows listed)\n", w.rows);
            return 1;
        }
        std::printf("  analysis of files that are no raw files: %8.1f ms after the folder scan, GUI thread busy "
                    "%7.1f ms, gap %7.1f ms from the list loaded on, %d gaps over 100 ms\n",
                    w.listedMs, w.guiCpuMs, w.longestListedGapMs, w.gapsOver100);
    }
    OMBR_FilesList model;
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths << QStringLiteral("/card/IMG_%1.CR2").arg(i, 6, 10, QLatin1Char('0'));
    model.setFiles(paths);
    OMBR_AnalyzeWindow window;
    window.setFilesModel(&model);
    window.show();
    waitUntil([&window] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 30000);
    window.setupTable(11);
    for (int row = 0; row < count; ++row) {
        CR2_data_item item = model.items.at(row);
        item.detectionState = row % 2 ? CR2_DualPixelRaw : CR2_NotDualPixelRaw;
        item.make = QStringLiteral("Canon");
        item.model = QStringLiteral("EOS R5");
        item.serial = QStringLiteral("0123");
        item.shotDate = QDateTime(QDate(2026, 12, 14), QTime(9, 41, row % 60));
        model.updateItem(item);
    }
    struct Change
    {
        const char *what;
        std::function<void()> change;
    };
    const Change changes[] = {
        {"the end of the analysis (eligible rows marked)", [&] { model.markDualPixelGroups(); }},
        {"a palette switch", [&] { model.setDarkPalette(true); }},
        {"select all", [&] { window.selectAllClicked(true); }},
        {"deselect all", [&] { window.selectAllClicked(false); }},
        {"the messages cleared", [&] { model.clearGroupMessages(); }},
    };
    for (const Change &c : changes) {
        double callMs = 0;
        const double gap = gapAfter(c.change, &callMs);
        std::printf("  %-48s the call %7.1f ms, gap %7.1f ms\n", c.what, callMs, gap);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Past a file-size limit a write fails and is reported, as in the program.
    setUpProcess();
    const double beforeMain = msSinceProcessStart();
    QCoreApplication::setOrganizationName(QStringLiteral("Korvel LLC"));
    QCoreApplication::setApplicationName(QStringLiteral("Ombrelix-bench"));
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QElapsedTimer appTimer;
    appTimer.start();
    QApplication app(argc, argv);
    const double qapplicationMs = appTimer.nsecsElapsed() / 1e6;
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_app RAWFIXTURE [FILES [OMBRELIX]] | RAWFIXTURE --analysis-window "
                             "[ROWS...] | RAWFIXTURE --table-changes [ROWS]\n");
        return 2;
    }
    if (argc > 2 && QString::fromLocal8Bit(argv[2]) == QLatin1String("--table-changes"))
        return tableChangesBench(argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 50000);
    if (argc > 2 && QString::fromLocal8Bit(argv[2]) == QLatin1String("--analysis-window")) {
        QStringList counts;
        for (int i = 3; i < argc; ++i)
            counts << QString::fromLocal8Bit(argv[i]);
        return analysisWindowBench(QString::fromLocal8Bit(argv[1]), counts);
    }
    const int count = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 100;
    {
        std::ifstream load("/proc/loadavg");
        std::string one, five;
        load >> one >> five;
        std::printf("machine: %d processor threads, load average %s (1 min) %s (5 min)\n",
                    QThread::idealThreadCount(), one.c_str(), five.c_str());
    }
    std::printf("process start to main: %.1f ms (clock-tick resolution)\n", beforeMain);
    startupBreakdown(qapplicationMs);
    if (argc > 3)
        programStartup(QString::fromLocal8Bit(argv[3]), 7);

    {
        QElapsedTimer t;
        t.start();
        OMBR_ProcessingController controller(QThread::idealThreadCount());
        std::printf("processing controller with %d workers: %.1f ms\n", QThread::idealThreadCount(),
                    t.nsecsElapsed() / 1e6);
    }
    std::printf("start-up to a visible main window (%s): %.1f ms (target 500 ms)\n",
                qPrintable(QGuiApplication::platformName()), windowStartupMs());
    std::printf("a second main window in the same process: %.1f ms\n", windowStartupMs());

    if (count < 1)
        return 0;
    QTemporaryDir dir;
    if (!makeFixtures(QString::fromLocal8Bit(argv[1]), dir.path(), count)) {
        std::fprintf(stderr, "could not make the fixtures\n");
        return 1;
    }
    for (int round = 0; round < 3; ++round) {
        int states[6] = {};
        const double ms = analysisMs(dir.path(), states);
        std::printf("analysis of %d files on %d workers: %.1f ms (target 1000 ms on 8 cores); "
                    "DualPixel RAW %d, errors %d\n",
                    count, QThread::idealThreadCount(), ms, states[4], states[5]);
    }
    return 0;
}
