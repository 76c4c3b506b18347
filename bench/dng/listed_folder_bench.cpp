// bench_listed_folder [ENTRIES] [FILES] [FOLDER]
// The cost per DNG of reaching an output folder through the spelling it is listed by, where its
// parent holds ENTRIES other entries (default 10,000) beside both spellings "Out" and "OUT" (on a
// file system that folds case, "Out" alone), against a parent that holds nothing else: FILES
// files (default 200) of 64 KiB are written one after another through the DNG kit's file stream
// and named under the folder lock, as the program names a DNG. Also the first look at the folder,
// which lists its parent, and every later one. The folders are made in FOLDER (default: the
// temporary folder); the benchmark waits until their times lie far enough back to be relied on.
#include "dng_file_stream.h"
#include "dng_folder_lock.h"
#include "dng_listed_folder.h"
#include "dng_write_run.h"
#include "platform/desktop/process_setup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds per file to write count files into folder, each named under the folder lock.
double msPerDng(const QString &folder, int count, const std::vector<uint8_t> &bytes)
{
    dng_write_run run;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const std::string path = QDir(folder).filePath(QStringLiteral("IMG_%1-2.dng").arg(i)).toStdString();
        dng_file_stream stream(path.c_str(), true, 8192, true, &run);
        stream.Put(bytes.data(), uint32_t(bytes.size()));
        stream.Complete();
        dng_folder_lock lock(path);
        stream.CommitAs(path, &lock);
    }
    const double ms = msSince(start) / count;
    for (int i = 0; i < count; ++i)
        QFile::remove(QDir(folder).filePath(QStringLiteral("IMG_%1-2.dng").arg(i)));
    return ms;
}

bool settled(const QString &folder)
{
    struct stat st;
    return ::stat(folder.toUtf8().constData(), &st) == 0 && std::max(st.st_mtime, st.st_ctime) + 4 < ::time(nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    setUpProcess();
    const int entries = argc > 1 ? std::max(0, std::atoi(argv[1])) : 10000;
    const int files = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    QTemporaryDir base(argc > 3 ? QString::fromLocal8Bit(argv[3]) + "/ombrelix-bench-XXXXXX"
                                : QDir::tempPath() + "/ombrelix-bench-XXXXXX");
    if (!base.isValid()) {
        std::fprintf(stderr, "cannot make a folder: %s\n", qPrintable(base.errorString()));
        return 1;
    }
    const QString empty = base.filePath("empty"), full = base.filePath("full");
    for (const QString &parent : {empty, full}) {
        QDir().mkpath(parent + "/Out");
        QDir().mkdir(parent + "/OUT"); // the same folder where names fold
    }
    for (int i = 0; i < entries; ++i) {
        QFile f(QDir(full).filePath(QStringLiteral("IMG_%1.CR2").arg(i, 5, 10, QLatin1Char('0'))));
        if (!f.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot fill the folder\n");
            return 1;
        }
    }
    std::printf("waiting until the folders' times lie 4 s back...\n");
    while (!settled(empty) || !settled(full))
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

    std::vector<uint8_t> bytes(64 << 10);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 2654435761u >> 24);
    std::memcpy(bytes.data(), "II*\0", 4);

    // The other spelling stands beside "Out" (or is the same folder): its parent is listed.
    const std::string out = (full + "/Out").toStdString();
    dng_listed_folder((empty + "/Out").toStdString()); // what a first look of the process sets up
    auto start = Clock::now();
    const std::string listed = dng_listed_folder(out);
    const double first = msSince(start);
    const int looks = 1000;
    start = Clock::now();
    for (int i = 0; i < looks; ++i)
        dng_listed_folder(out);
    const double later = msSince(start) / looks;
    std::printf("%s is listed as %s\n", out.c_str(), listed.c_str());
    std::printf("first look, with %d entries beside:  %.3f ms\n", entries, first);
    std::printf("every later look:                     %.4f ms\n", later);

    // One untimed pass each, so that the timed ones find the caches as the others do.
    msPerDng(empty + "/Out", 10, bytes);
    msPerDng(full + "/Out", 10, bytes);
    const double inEmpty = msPerDng(empty + "/Out", files, bytes);
    const double inFull = msPerDng(full + "/Out", files, bytes);
    std::printf("%d DNGs of 64 KiB, one after another\n", files);
    std::printf("per DNG, nothing else beside the folder: %.3f ms\n", inEmpty);
    std::printf("per DNG, %d entries beside the folder: %.3f ms  (%.3f of the other)\n", entries, inFull,
                inFull / inEmpty);
    return 0;
}
