// ombrelix-bench FILE... --out DIR [--options HEX] [--threads N] [--rounds N]
// Runs the real controller over the files: analysis, then the split of every Dual Pixel RAW
// file into DIR as <base>-1.dng and <base>-2.dng. Prints states, codes and timings, the
// CPU-seconds per file (user and system, from getrusage), the page faults per file, the
// throughput against the CPU-bound limit (cores / CPU-seconds per file) and the peak memory
// beyond what the process held before the run, per busy worker, against the raw frame.
// With --rounds N the same files are converted N times by the same workers, each round into a
// folder of its own (DIR, then DIR/round-2 ...): the first round shows a cold start, where every
// worker's buffers are fresh memory, the later ones a long batch.
// For the one-core comparison: taskset -c 0 ombrelix-bench ... --threads 1

#include "engine/cpu_budget.h"
#include "engine/processing_controller.h"
#include "platform/desktop/process_setup.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/resource.h>
#include <vector>

namespace {

const char *stateText(int state)
{
    static const char *const texts[] = {"Analyzing", "OK", "Unsupported camera", "Not DualPixelRaw",
                                        "DualPixel RAW", "Error"};
    return state >= 0 && state <= 5 ? texts[state] : "?";
}

// A memory figure of the process in MiB: "VmHWM:" the peak resident set, "VmRSS:" the present one.
double memoryMiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const int length = int(std::strlen(field));
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(length).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// The process's CPU time and page faults so far.
struct Usage
{
    double user = 0;
    double system = 0;
    long minorFaults = 0;
    long majorFaults = 0;

    static Usage now()
    {
        struct rusage u;
        getrusage(RUSAGE_SELF, &u);
        Usage r;
        r.user = double(u.ru_utime.tv_sec) + u.ru_utime.tv_usec / 1e6;
        r.system = double(u.ru_stime.tv_sec) + u.ru_stime.tv_usec / 1e6;
        r.minorFaults = u.ru_minflt;
        r.majorFaults = u.ru_majflt;
        return r;
    }
};

int usage()
{
    std::fprintf(stderr, "usage: ombrelix-bench FILE... --out DIR [--options HEX] [--threads N] [--rounds N]\n");
    return 2;
}

struct FileRun
{
    QString name;
    std::vector<int> codes;
    std::vector<qint64> atNs;
    qint64 startNs = -1;
    qint64 endNs = -1;
};

} // namespace

int main(int argc, char **argv)
{
    // Past a file-size limit a write fails and is reported, as in the program.
    setUpProcess();
    QCoreApplication app(argc, argv);
    QStringList files;
    QString outDir;
    quint32 options = CR2_OptCompress | CR2_OptStandardProfile | CR2_OptSkipExisting | CR2_OptBothFrames;
    int threads = QThread::idealThreadCount();
    int rounds = 1;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == "--out" && i + 1 < args.size())
            outDir = args[++i];
        else if (a == "--options" && i + 1 < args.size())
            options = args[++i].toUInt(nullptr, 16);
        else if (a == "--threads" && i + 1 < args.size())
            threads = args[++i].toInt();
        else if (a == "--rounds" && i + 1 < args.size())
            rounds = std::max(1, args[++i].toInt());
        else if (a.startsWith("--"))
            return usage();
        else
            files << a;
    }
    if (files.isEmpty() || outDir.isEmpty())
        return usage();
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "ombrelix-bench: cannot create %s\n", qPrintable(outDir));
        return 1;
    }

    OMBR_ProcessingController controller(QThread::idealThreadCount());
    controller.setRuningThreads(threads);
    std::printf("workers %d, running limit %d, options 0x%x\n", controller.workerTotal(),
                controller.runningLimit(), options);

    QList<CR2_data_item> items;
    for (int i = 0; i < files.size(); ++i) {
        const QFileInfo info(files[i]);
        CR2_data_item d;
        d.groupId = i;
        d.filePath = info.absoluteFilePath();
        d.fileName = info.fileName();
        d.dirPath = info.absolutePath();
        d.suffix = info.suffix();
        items << d;
    }

    QElapsedTimer clock;
    bool analysed = false, converted = false;
    QList<CR2_data_item> results;
    QObject::connect(&controller, &OMBR_ProcessingController::metadataProcessed, &app,
                     [&](const CR2_data_item &d) { results << d; }, Qt::QueuedConnection);
    QObject::connect(&controller, &OMBR_ProcessingController::metadataFinished, &app,
                     [&] { analysed = true; }, Qt::QueuedConnection);
    std::map<int, FileRun> runs;
    QObject::connect(&controller, &OMBR_ProcessingController::itemProgress, &app,
                     [&](int code, int group, const QString &) {
                         FileRun &run = runs[group];
                         if (run.startNs < 0)
                             run.startNs = clock.nsecsElapsed();
                         run.endNs = clock.nsecsElapsed();
                         run.codes.push_back(code);
                         run.atNs.push_back(run.endNs - run.startNs);
                     },
                     Qt::QueuedConnection);
    QObject::connect(&controller, &OMBR_ProcessingController::processingFinished, &app,
                     [&] { converted = true; }, Qt::QueuedConnection);

    clock.start();
    controller.submitMetadataQueue(items);
    controller.runMetadataQueue();
    while (!analysed)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double analysisMs = clock.nsecsElapsed() / 1e6;

    CR2_job_list jobs;
    double rawFrameMiB = 0;
    std::sort(results.begin(), results.end(),
              [](const CR2_data_item &a, const CR2_data_item &b) { return a.groupId < b.groupId; });
    for (const CR2_data_item &d : results) {
        std::printf("analysis %-28s %s (%d x %d)\n", qPrintable(d.fileName), stateText(d.detectionState),
                    d.rawWidth, d.rawHeight);
        if (d.detectionState != CR2_DualPixelRaw)
            continue;
        const QString base = d.fileName.section(QLatin1Char('.'), 0, 0);
        CR2_job_item job;
        job.groupId = d.groupId;
        job.options = options;
        job.sourcePath = d.filePath;
        job.outputFolder = QFileInfo(outDir).absoluteFilePath();
        job.firstOutputName = base + "-1.dng";
        job.secondOutputName = base + "-2.dng";
        jobs << job;
        runs[d.groupId].name = d.fileName;
        rawFrameMiB = std::max(rawFrameMiB, double(d.rawWidth) * d.rawHeight * 2 / (1024.0 * 1024.0));
    }
    std::printf("analysis time %.1f ms\n", analysisMs);
    if (jobs.isEmpty()) {
        std::printf("no Dual Pixel RAW file to convert\n");
        return 0;
    }

    // What the process holds before any file is converted (the program, idle workers) is no
    // busy worker's.
    const double idleMiB = memoryMiB("VmRSS:");
    const int busy = std::min<int>(controller.runningLimit(), jobs.size());
    const int cores = CpuBudget::shared().cores();
    for (int round = 1; round <= rounds; ++round) {
        // Later rounds write beside the first, with the buffers the workers kept: a long batch.
        const QString folder = round == 1 ? outDir : QStringLiteral("%1/round-%2").arg(outDir).arg(round);
        if (!QDir().mkpath(folder)) {
            std::fprintf(stderr, "ombrelix-bench: cannot create %s\n", qPrintable(folder));
            return 1;
        }
        for (CR2_job_item &job : jobs)
            job.outputFolder = QFileInfo(folder).absoluteFilePath();
        for (auto &entry : runs)
            entry.second = FileRun{entry.second.name, {}, {}, -1, -1};
        converted = false;

        const Usage before = Usage::now();
        clock.restart();
        controller.submitQueue(jobs);
        controller.runQueue();
        while (!converted)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double totalS = clock.nsecsElapsed() / 1e9;
        const Usage after = Usage::now();
        const double jobCount = double(jobs.size());
        const double userPerFile = (after.user - before.user) / jobCount;
        const double systemPerFile = (after.system - before.system) / jobCount;
        const double cpuPerFile = userPerFile + systemPerFile;

        if (rounds > 1)
            std::printf("round %d\n", round);
        for (const auto &entry : runs) {
            const FileRun &run = entry.second;
            QString codes;
            for (size_t i = 0; i < run.codes.size(); ++i)
                codes += QStringLiteral("%1@%2 ").arg(run.codes[i]).arg(run.atNs[i] / 1000000);
            std::printf("file %-28s %8.1f ms  codes (at ms) %s\n", qPrintable(run.name),
                        (run.endNs - run.startNs) / 1e6, qPrintable(codes.trimmed()));
        }
        std::printf("total %.3f s, %d files, %.2f files/s\n", totalS, int(jobs.size()), jobs.size() / totalS);
        const double limit = cores / cpuPerFile;
        std::printf("cpu %.3f s per file (%.3f s user, %.3f s system), %d cores: limit %.2f files/s, reached %.0f %%\n",
                    cpuPerFile, userPerFile, systemPerFile, cores, limit, 100.0 * (jobs.size() / totalS) / limit);
        std::printf("page faults per file: %.0f minor, %.0f major\n",
                    (after.minorFaults - before.minorFaults) / jobCount,
                    (after.majorFaults - before.majorFaults) / jobCount);
    }
    const double peak = memoryMiB("VmHWM:");
    const double perWorker = (peak - idleMiB) / busy;
    std::printf("peak memory %.1f MiB, %.1f MiB before the run; %.1f MiB more per busy worker (%d busy), %.2fx the "
                "raw frame of %.1f MiB\n",
                peak, idleMiB, perWorker, busy, perWorker / rawFrameMiB, rawFrameMiB);
    return 0;
}
