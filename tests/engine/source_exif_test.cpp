// DNG #2's record of a job with the halving option: exactly half the source's exposure time. The
// job's source check: a source that changed during its job, however it changed, is named, and
// its next DNG refused with the reason.

#include "engine/source_exif.h"

#include "common/warning_log.h"
#include "cr2/cr2_fixture.h"
#include "engine/processing_thread.h"
#include "engine/progress_codes.h"
#include "job_support.h"

#include "dng_exception.h"
#include "dng_exif.h"
#include "dng_host.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace {

TEST(HalveExposureTime, ExactlyHalfAsAReducedRational)
{
    struct Case
    {
        uint32_t n, d;       // the source's exposure time
        uint32_t halfN, halfD;
    };
    const Case cases[] = {
        {1, 8000, 1, 16000}, {1, 4000, 1, 8000}, {1, 250, 1, 500}, {1, 125, 1, 250}, {1, 100, 1, 200},
        {1, 60, 1, 120},     {1, 30, 1, 60},     {1, 3, 1, 6},     {3, 10, 3, 20},   {4, 10, 1, 5},
        {6, 10, 3, 10},      {10, 1250, 1, 250}, {1, 1, 1, 2},     {13, 10, 13, 20}, {2, 1, 1, 1},
        {25, 10, 5, 4},      {5, 2, 5, 4},       {4, 1, 2, 1},     {15, 1, 15, 2},   {25, 1, 25, 2},
        {30, 1, 15, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.d));
        dng_exif exif;
        exif.fExposureTime = dng_urational(c.n, c.d);
        halveExposureTime(&exif, true);
        EXPECT_EQ(exif.fExposureTime.n, c.halfN);
        EXPECT_EQ(exif.fExposureTime.d, c.halfD);
        // APEX: one stop more than the source's time gives.
        EXPECT_NEAR(exif.fShutterSpeedValue.As_real64(), std::log2(double(c.d) / c.n) + 1.0, 1e-6);
    }
}

TEST(HalveExposureTime, NoTimeNoHalvingOrNoRecord)
{
    for (const dng_urational source : {dng_urational(0, 1), dng_urational(1, 0), dng_urational(0, 0)}) {
        dng_exif exif;
        exif.fExposureTime = source;
        exif.fShutterSpeedValue = dng_srational(7, 1);
        halveExposureTime(&exif, true);
        EXPECT_FALSE(exif.fExposureTime.IsValid()) << source.n << "/" << source.d;
        EXPECT_FALSE(exif.fShutterSpeedValue.IsValid()) << source.n << "/" << source.d;
    }
    dng_exif kept;
    kept.fExposureTime = dng_urational(25, 10);
    halveExposureTime(&kept, false);
    EXPECT_EQ(kept.fExposureTime, dng_urational(25, 10));
    halveExposureTime(nullptr, true);
}

// The time the file system stamps now, as a change time in nanoseconds, read through a probe
// file in folder.
int64_t stampNow(const QString &folder)
{
    const QByteArray probe = QFile::encodeName(folder + "/.stamp-probe");
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    struct stat st {};
    const bool ok = fd >= 0 && ::futimens(fd, nullptr) == 0 && ::fstat(fd, &st) == 0;
    if (fd >= 0)
        ::close(fd);
    ::unlink(probe.constData());
    return ok ? int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec : -1;
}

int64_t changeTimeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

// Waits until the file system's clock has left the tick in which path last changed, so that a
// change made now gives it another change time (kernels stamp in ticks of some milliseconds).
void waitPastChangeTimeOf(const QString &path)
{
    const QString folder = QFileInfo(path).path();
    const int64_t was = changeTimeOf(path);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (stampNow(folder) <= was && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_GT(stampNow(folder), was) << "the file system's clock did not move";
}

// Rewrites path in place with bytes of the same length, the first of them changed, and sets
// its modification time back, as an in-place copy that keeps times does.
void rewriteKeepingSizeAndTime(const QString &path, bool restoreTime)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat before {};
    ASSERT_EQ(::stat(name.constData(), &before), 0);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    f.close();
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x5A);
    const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.constData(), size_t(bytes.size()), 0), ssize_t(bytes.size()));
    if (restoreTime) {
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
    }
    ::close(fd);
    struct stat after {};
    ASSERT_EQ(::stat(name.constData(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_ino, before.st_ino);
    if (restoreTime) {
        ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

void renameFile(const QString &from, const QString &to)
{
    ASSERT_EQ(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
}

TEST(JobSource, EveryChangeOfTheFileAtItsPathIsNamed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("IMG_0001.CR2");
    struct Case
    {
        const char *what;
        std::function<void()> change;
        const char *reason; // empty: unchanged
    };
    const Case cases[] = {
        {"untouched", [] {}, ""},
        {"read again", [&] {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::ReadOnly));
             f.readAll();
         }, ""},
        {"rewritten in place, size and modification time kept", [&] { rewriteKeepingSizeAndTime(path, true); },
         "its change time moved"},
        {"rewritten in place, size kept", [&] { rewriteKeepingSizeAndTime(path, false); },
         "its modification time changed"},
        {"grown", [&] {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("x");
         }, "its size changed from 4096 to 4097 bytes"},
        {"replaced (another file renamed over it)", [&] {
             writeFile(path + ".new", QByteArray(4096, 'n'));
             renameFile(path + ".new", path);
         }, "another file is at its path"},
        {"renamed away and back", [&] {
             renameFile(path, path + ".away");
             renameFile(path + ".away", path);
         }, "its change time moved"},
        {"removed", [&] { QFile::remove(path); }, "it is no longer at its path"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path);
        writeFile(path, QByteArray(4096, 's'));
        waitPastChangeTimeOf(path);
        JobSource source;
        ASSERT_TRUE(source.open(path)) << source.why().toStdString();
        c.change();
        const QString changed = source.changed();
        if (*c.reason)
            EXPECT_TRUE(changed.contains(QString::fromUtf8(c.reason))) << changed.toStdString();
        else
            EXPECT_TRUE(changed.isEmpty()) << changed.toStdString();
    }
}

TEST(JobSource, OnlyARegularFileOpens)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo.CR2");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    struct Case
    {
        QString path;
        const char *reason;
    };
    const Case cases[] = {
        {dir.filePath("missing.CR2"), "open failed"},
        {dir.path(), "not a regular file"},
        {fifo, "not a regular file"},
    };
    for (const Case &c : cases) {
        JobSource source;
        EXPECT_FALSE(source.open(c.path)) << c.path.toStdString();
        EXPECT_TRUE(source.why().contains(QString::fromUtf8(c.reason))) << source.why().toStdString();
    }
}

// The CR2 EXIF comes from the file the job opened, though another file, no TIFF at all, is at its
// path by then; a job whose source never opened reads nothing.
TEST(JobSource, TheCr2ExifIsReadFromTheFileOpenedFirst)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("IMG_0001.CR2");
    Cr2Fixture fixture;
    std::string error;
    ASSERT_TRUE(makeCr2Fixture(Cr2FixtureOptions(), fixture, error)) << error;
    writeFile(path, QByteArray(reinterpret_cast<const char *>(fixture.file.data()), int(fixture.file.size())));
    JobSource source;
    ASSERT_TRUE(source.open(path)) << source.why().toStdString();
    writeFile(path + ".new", QByteArray(4096, 'j'));
    renameFile(path + ".new", path);

    dng_host host;
    SourceExif exif;
    ASSERT_NO_THROW(readCr2Exif(source, host, exif));
    ASSERT_TRUE(exif.first && exif.second);
    EXPECT_STREQ(exif.first->fMake.Get(), fixture.make.c_str());
    EXPECT_STREQ(exif.second->fModel.Get(), fixture.fullModel.c_str());

    JobSource never;
    EXPECT_FALSE(never.open(dir.filePath("missing.CR2")));
    SourceExif none;
    EXPECT_THROW(readCr2Exif(never, host, none), dng_exception);
}

// A source rewritten in place while DNG #1 is written, its size and modification time kept: the
// job refuses DNG #2 with code 21 and the debug log names the change, where a DNG #2 of the new
// picture would otherwise be reported as written.
TEST(JobSource, RewriteKeepingSizeAndTimeDuringAJobRefusesTheNextDngWithTheReason)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("IMG_0001.CR2"), out = dir.filePath("out");
    QDir().mkpath(out);
    Cr2Fixture fixture;
    std::string error;
    ASSERT_TRUE(makeCr2Fixture(Cr2FixtureOptions(), fixture, error)) << error;
    writeFile(source, QByteArray(reinterpret_cast<const char *>(fixture.file.data()), int(fixture.file.size())));
    waitPastChangeTimeOf(source);

    std::vector<int> codes;
    OMBR_ProcessingThread worker(0);
    // The worker lives on this thread: each code arrives while the job waits for it.
    QObject::connect(&worker, &OMBR_ProcessingThread::itemProgress, [&](int, int code, int, const QString &) {
        codes.push_back(code);
        if (code == ProgressDone1)
            rewriteKeepingSizeAndTime(source, true);
    });
    WarningLog warnings;
    worker.runOnce(jobFor(source, out, CR2_OptCompress | CR2_OptStandardProfile | CR2_OptBothFrames | CR2_OptSkipExisting));
    const QString log = warnings.lines().join('\n');

    EXPECT_EQ(codes, (std::vector<int>{1, 2, 3, 4, 7, 9, 5, 6, 21}));
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"IMG_0001-1.dng"});
    EXPECT_TRUE(log.contains("changed during the job") && log.contains("its change time moved")) << log.toStdString();
}

} // namespace
