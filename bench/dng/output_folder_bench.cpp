// bench_output_folder [FILES] [MIB] [ROUNDS] [FOLDER]
// Writes FILES files (default 80) of MIB MiB (default 4) through the DNG kit's file stream, on one
// thread per core and as one run, into an empty folder and into a folder that holds 40,000 other
// files; takes turns ROUNDS times (default 5) and prints the median time of each and their ratio.
// For comparison, the full folder once more with every stream outside a run, each cleaning the
// folder as it opens. The folders are made in FOLDER (default: the temporary folder).
#include "dng_file_stream.h"
#include "dng_write_run.h"
#include "platform/desktop/process_setup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

enum class Mode { inRun, outsideRun };

// Seconds to write count files of bytes each into folder, then removes them.
double writeAll(const QString &folder, int count, const std::vector<uint8_t> &bytes, Mode mode)
{
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::unique_ptr<dng_write_run> run;
    const auto start = std::chrono::steady_clock::now();
    if (mode == Mode::inRun)
        run = std::make_unique<dng_write_run>();
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i; (i = next.fetch_add(1)) < count;) {
                const QByteArray path = QDir(folder).filePath(QStringLiteral("OUT_%1.dng").arg(i)).toUtf8();
                dng_file_stream stream(path.constData(), true, 8192, true, run.get());
                stream.Put(bytes.data(), uint32_t(bytes.size()));
                stream.CommitAs(path.constData());
            }
        });
    for (std::thread &w : workers)
        w.join();
    run.reset();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int i = 0; i < count; ++i)
        QFile::remove(QDir(folder).filePath(QStringLiteral("OUT_%1.dng").arg(i)));
    return seconds;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // Past a file-size limit a write fails and is reported, as in the program.
    setUpProcess();
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 80;
    const int mib = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    QTemporaryDir base(argc > 4 ? QString::fromLocal8Bit(argv[4]) + "/ombrelix-bench-XXXXXX"
                                : QDir::tempPath() + "/ombrelix-bench-XXXXXX");
    if (!base.isValid()) {
        std::fprintf(stderr, "cannot make a folder: %s\n", qPrintable(base.errorString()));
        return 1;
    }
    const QString empty = base.filePath("empty"), full = base.filePath("full");
    QDir().mkpath(empty);
    QDir().mkpath(full);
    const int others = 40000;
    for (int i = 0; i < others; ++i) {
        QFile f(QDir(full).filePath(QStringLiteral("IMG_%1.CR2").arg(i, 5, 10, QLatin1Char('0'))));
        if (!f.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot fill the folder\n");
            return 1;
        }
    }
    std::vector<uint8_t> bytes(size_t(mib) << 20);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 2654435761u >> 24);
    std::memcpy(bytes.data(), "II*\0", 4);

    // One untimed pass, so that the first timed one finds the caches as the others do.
    writeAll(empty, files, bytes, Mode::inRun);
    std::vector<double> inEmpty, inFull, outsideFull;
    for (int r = 0; r < rounds; ++r) {
        // Each round in another order, so that a slow spell of the machine falls on each in turn.
        const int first = r % 3;
        for (int k = 0; k < 3; ++k) {
            switch ((first + k) % 3) {
            case 0: inEmpty.push_back(writeAll(empty, files, bytes, Mode::inRun)); break;
            case 1: inFull.push_back(writeAll(full, files, bytes, Mode::inRun)); break;
            case 2: outsideFull.push_back(writeAll(full, files, bytes, Mode::outsideRun)); break;
            }
        }
    }
    std::printf("%d files of %d MiB, %u threads, median of %d rounds\n", files, mib,
                std::max(1u, std::thread::hardware_concurrency()), rounds);
    std::printf("empty folder, one run:             %.3f s\n", median(inEmpty));
    std::printf("%d other files, one run:        %.3f s  (%.3f of the empty folder's)\n", others, median(inFull),
                median(inFull) / median(inEmpty));
    std::printf("%d other files, cleaned per file: %.3f s  (%.3f of the empty folder's)\n", others,
                median(outsideFull), median(outsideFull) / median(inEmpty));
    return 0;
}
