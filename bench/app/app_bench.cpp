#include "app/window/main_window.h"
#include "engine/processing_controller.h"
#include "engine/records.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>
#include <cstdio>

// Start-up to a visible main window, and the analysis of many small raw files on every worker.
// usage: bench_app RAWFIXTURE [FILES] (run it under xvfb-run for a real window)
namespace {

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

double analysisMs(const QString &dir, int *states)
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
    controller.submitMetadataQueue(items);
    controller.runMetadataQueue();
    while (!finished && timer.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Korvel LLC"));
    QCoreApplication::setApplicationName(QStringLiteral("Ombrelix-bench"));
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_app RAWFIXTURE [FILES]\n");
        return 2;
    }
    const int count = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 100;
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());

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
