// The conversion's file steps against crashes, a second process on the same folder and a source
// that changes during its job, on the real worker. Crashes and second processes are this test
// binary run again as a child (FileSafetyChild.Run), with what to do in its environment.

#include "../dng/child_process.h"
#include "../dng/file_system_support.h"
#include "common/oracle.h"
#include "common/warning_log.h"
#include "engine/output_paths.h"
#include "engine/processing_thread.h"
#include "engine/progress_codes.h"
#include "conversion_run.h"
#include "job_support.h"

#include "dng_file_stream_seams.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <memory>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace {

constexpr quint32 Base = CR2_OptCompress | CR2_OptStandardProfile;
constexpr quint32 BothSkip = Base | CR2_OptBothFrames | CR2_OptSkipExisting;

struct JobRun
{
    std::vector<int> codes;
    std::vector<QString> texts;
    int count(int code) const { return int(std::count(codes.begin(), codes.end(), code)); }
};

// One job on a worker, on this thread.
JobRun runJob(OMBR_ProcessingThread &worker, const CR2_job_item &job)
{
    JobRun r;
    const auto connection = QObject::connect(&worker, &OMBR_ProcessingThread::itemProgress,
                                             [&r](int, int code, int, const QString &text) {
                                                 r.codes.push_back(code);
                                                 r.texts.push_back(text);
                                             });
    worker.runOnce(job);
    QObject::disconnect(connection);
    return r;
}

void put(const QString &path, const QByteArray &content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
}

bool completeDng(const QString &path)
{
    const oracle::Pgm pgm = oracle::dcrawFrame(path);
    return !pgm.empty() && pgm.samples.size() == size_t(pgm.width) * size_t(pgm.height);
}

// Starts this test binary for FileSafetyChild.Run with the extra environment; returns its pid.
pid_t startChild(const std::vector<std::string> &extraEnv) { return ::startChild("FileSafetyChild.Run", extraEnv); }

std::string envValue(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

// Waits until the file exists or until done() holds, or nothing moves any more.
void waitForFile(const QString &path, const std::function<bool()> &done = [] { return false; })
{
    waitUntil([&] { return QFile::exists(path) || done(); }, 60000);
}

// A place on each file system that the kill test runs on: the temporary folder and tmpfs.
std::vector<QString> fileSystemRoots()
{
    std::vector<QString> roots{QDir::tempPath()};
    if (QFileInfo("/dev/shm").isDir() && QFileInfo("/dev/shm").isWritable())
        roots.push_back(QStringLiteral("/dev/shm"));
    return roots;
}

} // namespace

// The child's side: "kill" converts one job (the write seam ends it); "race" converts its jobs
// with a barrier before each DNG takes its name, so that both processes name the same file at the
// same moment, and writes what it reported into a result file.
TEST(FileSafetyChild, Run)
{
    const std::string mode = envValue("SAFETY_CHILD");
    if (mode.empty())
        GTEST_SKIP() << "run as a child by the other tests of this file";
    OMBR_ProcessingThread worker(0);
    const QString out = QString::fromStdString(envValue("SAFETY_OUT"));
    const quint32 options = quint32(std::stoul(envValue("SAFETY_OPTIONS")));
    const QStringList sources = QString::fromStdString(envValue("SAFETY_SOURCES")).split('\n');
    dng_file_stream_seams &seams = dng_file_stream_test_seams();
    if (mode == "kill") {
        // SAFETY_KILL_AT_NAMING=N: killed just before the Nth call that names a file.
        const int killAt = std::atoi(envValue("SAFETY_KILL_AT_NAMING").c_str());
        int namings = 0;
        if (killAt > 0)
            seams.namingHook = [&](dng_naming_call) {
                if (++namings == killAt)
                    std::raise(SIGKILL);
            };
        runJob(worker, jobFor(sources.first(), out, options));
        return;
    }
    // SAFETY_ROAD=last: the last naming road, as on FUSE file systems.
    if (envValue("SAFETY_ROAD") == "last")
        seams.refuseUnnamedFiles = seams.refuseNoReplaceRename = seams.refuseLink = true;
    const QString barrier = QString::fromStdString(envValue("SAFETY_BARRIER"));
    const QString id = QString::fromStdString(envValue("SAFETY_ID"));
    const QString peer = id == "a" ? "b" : "a";
    int named = 0;
    seams.stageHook = [&](dng_write_stage stage) {
        if (stage != dng_write_stage::synced)
            return;
        ++named;
        QFile(QStringLiteral("%1/%2-%3").arg(barrier, id).arg(named)).open(QIODevice::WriteOnly);
        waitForFile(QStringLiteral("%1/%2-%3").arg(barrier, peer).arg(named));
    };
    // SAFETY_WIDEN=1: each rename after the check that the name is free waits until the peer is
    // past its own Nth check as well, or waits to lock the folder for it.
    int namings = 0;
    if (envValue("SAFETY_WIDEN") == "1") {
        seams.namingHook = [&](dng_naming_call call) {
            if (call != dng_naming_call::checkedRename)
                return;
            ++namings;
            QFile(QStringLiteral("%1/naming-%2-%3").arg(barrier, id).arg(namings)).open(QIODevice::WriteOnly);
            // The peer marks each look at the lock while it waits for it: an old mark goes first.
            const QString peerWaits = QStringLiteral("%1/waiting-%2").arg(barrier, peer);
            QFile::remove(peerWaits);
            waitForFile(QStringLiteral("%1/naming-%2-%3").arg(barrier, peer).arg(namings),
                        [&] { return QFile::exists(peerWaits); });
        };
        seams.folderLockWaiting = [&] {
            QFile(QStringLiteral("%1/waiting-%2").arg(barrier, id)).open(QIODevice::WriteOnly);
        };
    }
    QFile result(QString::fromStdString(envValue("SAFETY_RESULT")));
    ASSERT_TRUE(result.open(QIODevice::WriteOnly));
    for (const QString &source : sources) {
        const JobRun r = runJob(worker, jobFor(source, out, options));
        for (size_t i = 0; i < r.codes.size(); ++i)
            if (r.codes[i] == ProgressDone2 || r.codes[i] == ProgressAlreadyExists)
                result.write(QStringLiteral("%1 %2\n").arg(r.codes[i]).arg(r.texts[i]).toUtf8());
    }
    seams = dng_file_stream_seams();
}

namespace {

// Where and when a conversion is killed: the file system (0 the temporary folder, 1 tmpfs), the
// write stage and the DNG.
struct KillPoint
{
    int root;
    const char *stage;
    int dng;
};

std::vector<KillPoint> killPoints()
{
    std::vector<KillPoint> points;
    for (int root : {0, 1})
        for (const char *stage : {"opened", "written", "synced", "named"})
            for (int dng = 1; dng <= 2; ++dng)
                points.push_back({root, stage, dng});
    return points;
}

std::string killPointName(const ::testing::TestParamInfo<KillPoint> &info)
{
    return std::string(info.param.root == 0 ? "tmp" : "shm") + "_" + info.param.stage + "_dng" + std::to_string(info.param.dng);
}

void PrintTo(const KillPoint &k, std::ostream *os) { *os << (k.root == 0 ? "tmp " : "shm ") << k.stage << " of DNG #" << k.dng; }

class KilledAtEachWriteStage : public ::testing::TestWithParam<KillPoint>
{
};

} // namespace

// A conversion killed at any stage of either write leaves nothing but complete DNGs, and a rerun
// with "Skip" completes the pair: DNG #1 kept when it was there, DNG #2 written. Each file system,
// stage and DNG is a case of its own.
TEST_P(KilledAtEachWriteStage, LeavesNoTemporaryAndARerunCompletesThePair)
{
    ASSERT_TRUE(oracle::haveTool("dcraw")) << "dcraw is not installed (scripts/install-deps installs it)";
    const KillPoint &k = GetParam();
    const std::vector<QString> roots = fileSystemRoots();
    if (size_t(k.root) >= roots.size())
        GTEST_SKIP() << "no tmpfs at /dev/shm here";
    const QString root = roots[size_t(k.root)];
    QTemporaryDir sources;
    const QString source = makeCr2(sources.filePath("IMG_0001.CR2"), {"--seed", "1"});
    QTemporaryDir dir(root + "/ombrelix-kill-XXXXXX");
    ASSERT_TRUE(dir.isValid()) << root.toStdString();
    if (!unnamedFilesIn(dir.path()))
        GTEST_SKIP() << "no unnamed files (O_TMPFILE) on " << root.toStdString();
    const char *stage = k.stage;
    const int dng = k.dng;
    const std::string what = root.toStdString() + ": killed at " + stage + " of DNG #" + std::to_string(dng);
    const QString out = dir.filePath(QStringLiteral("%1-%2").arg(stage).arg(dng));
    ASSERT_TRUE(QDir().mkpath(out));
    const int status = waitForChild(startChild(
        {"SAFETY_CHILD=kill", "SAFETY_OUT=" + out.toStdString(), "SAFETY_SOURCES=" + source.toStdString(),
         "SAFETY_OPTIONS=" + std::to_string(BothSkip),
         "OMBRELIX_TEST_WRITE_SIGNAL=" + std::string(stage) + "/" + std::to_string(dng) + ":9"}));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << what << ": status " << status;

    // A DNG outlives the kill only once it has its name, and then it is complete.
    const bool named = std::strcmp(stage, "named") == 0;
    const bool firstKept = dng == 2 || named;
    const bool secondKept = dng == 2 && named;
    QStringList kept;
    if (firstKept)
        kept << "IMG_0001-1.dng";
    if (secondKept)
        kept << "IMG_0001-2.dng";
    EXPECT_EQ(entriesOf(out), kept) << what;
    const QByteArray first = contentOf(out + "/IMG_0001-1.dng");
    for (const QString &name : kept)
        EXPECT_TRUE(completeDng(out + "/" + name)) << what << ": " << name.toStdString();

    OMBR_ProcessingThread worker(1);
    const JobRun rerun = runJob(worker, jobFor(source, out, BothSkip));
    const std::vector<int> expected = secondKept  ? std::vector<int>{1, 16, 16}
                                      : firstKept ? std::vector<int>{1, 16, 2, 5, 6, 8, 10, 11}
                                                  : std::vector<int>{1, 2, 3, 4, 7, 9, 5, 6, 8, 10, 11};
    EXPECT_EQ(rerun.codes, expected) << what;
    EXPECT_EQ(entriesOf(out), (QStringList{"IMG_0001-1.dng", "IMG_0001-2.dng"})) << what;
    EXPECT_TRUE(completeDng(out + "/IMG_0001-1.dng")) << what;
    EXPECT_TRUE(completeDng(out + "/IMG_0001-2.dng")) << what;
    if (firstKept) {
        EXPECT_EQ(contentOf(out + "/IMG_0001-1.dng"), first) << what << ": DNG #1 kept as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(FileSafety, KilledAtEachWriteStage, ::testing::ValuesIn(killPoints()), killPointName);

// Where a kill can leave a temporary (the named road: FAT, exFAT, or forced; "Overwrite" between
// naming the unnamed file and the rename over the target), the next conversion into the folder
// removes it: afterwards the folder holds the complete pair and nothing else.
TEST(FileSafety, ATemporaryLeftByAKilledWriteIsGoneAfterTheNextWrite)
{
    ASSERT_TRUE(oracle::haveTool("dcraw")) << "dcraw is not installed (scripts/install-deps installs it)";
    QTemporaryDir dir;
    const QString source = makeCr2(dir.filePath("IMG_0001.CR2"), {"--seed", "1"});
    constexpr quint32 BothOverwrite = Base | CR2_OptBothFrames | CR2_OptOverwrite;
    LoopMount exfat("exfat"), vfat("vfat");
    struct Case
    {
        const char *what;
        const LoopMount *fs; // null: the temporary folder
        bool forceNamed;
        quint32 options;
        std::string killAt; // "STAGE/N" of the write signal, or "naming/N" before the Nth naming
    };
    const Case cases[] = {
        {"named road, killed while DNG #1 is written", nullptr, true, BothSkip, "written/1"},
        {"named road, killed once DNG #2 is synced", nullptr, true, BothSkip, "synced/2"},
        {"\"Overwrite\", killed before the rename over DNG #1", nullptr, false, BothOverwrite, "naming/2"},
        {"exFAT, killed while DNG #2 is written", &exfat, false, BothSkip, "written/2"},
        {"exFAT, \"Overwrite\", killed once DNG #1 is synced", &exfat, false, BothOverwrite, "synced/1"},
        {"FAT, killed once DNG #1 is synced", &vfat, false, BothSkip, "synced/1"},
    };
    int n = 0;
    for (const Case &c : cases) {
        if (c.fs && !c.fs->mounted()) {
            std::cout << c.what << ": left out, " << c.fs->why().toStdString() << "\n";
            continue;
        }
        const QString out = (c.fs ? c.fs->path() : dir.path()) + QStringLiteral("/out-%1").arg(++n);
        ASSERT_TRUE(QDir().mkpath(out));
        if (c.options & CR2_OptOverwrite)
            for (const char *name : {"/IMG_0001-1.dng", "/IMG_0001-2.dng"})
                put(out + name, "old");
        std::vector<std::string> env{"SAFETY_CHILD=kill", "SAFETY_OUT=" + out.toStdString(),
                                     "SAFETY_SOURCES=" + source.toStdString(),
                                     "SAFETY_OPTIONS=" + std::to_string(c.options)};
        if (c.killAt.rfind("naming/", 0) == 0)
            env.push_back("SAFETY_KILL_AT_NAMING=" + c.killAt.substr(7));
        else
            env.push_back("OMBRELIX_TEST_WRITE_SIGNAL=" + c.killAt + ":9");
        if (c.forceNamed)
            env.push_back("OMBRELIX_TEST_NO_TMPFILE=1");
        const int status = waitForChild(startChild(env));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.what << ": status " << status;
        const QStringList left = entriesOf(out).filter(QRegularExpression("^\\..*\\.tmp$"));
        ASSERT_EQ(left.size(), 1) << c.what << ": " << entriesOf(out).join(' ').toStdString();
        EXPECT_TRUE(isStreamTemporary(left.first())) << c.what << ": " << left.first().toStdString();

        OMBR_ProcessingThread worker(1);
        const JobRun rerun = runJob(worker, jobFor(source, out, c.options));
        EXPECT_EQ(entriesOf(out), (QStringList{"IMG_0001-1.dng", "IMG_0001-2.dng"}))
            << c.what << ": codes " << ::testing::PrintToString(rerun.codes);
        EXPECT_TRUE(completeDng(out + "/IMG_0001-1.dng")) << c.what;
        EXPECT_TRUE(completeDng(out + "/IMG_0001-2.dng")) << c.what;
    }
}

// Where the unnamed file could not be named (no /proc, no link by descriptor), or the name can be
// taken neither by RENAME_NOREPLACE nor by a second link, the pair is still written.
TEST(FileSafety, EveryNamingRoadWritesThePair)
{
    ASSERT_TRUE(oracle::haveTool("dcraw")) << "dcraw is not installed (scripts/install-deps installs it)";
    QTemporaryDir dir;
    const QString source = makeCr2(dir.filePath("IMG_0001.CR2"), {"--seed", "1"});
    struct Case
    {
        const char *what;
        bool noTmpfile, noUnnamedNaming, noNoReplaceRename, noLink;
    };
    const Case cases[] = {
        {"/proc and AT_EMPTY_PATH refused", false, true, false, false},
        {"RENAME_NOREPLACE refused", true, false, true, false},
        {"RENAME_NOREPLACE and link refused", true, false, true, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString out = dir.filePath(QStringLiteral("out-%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(out));
        dng_file_stream_seams &seams = dng_file_stream_test_seams();
        seams.refuseUnnamedFiles = c.noTmpfile;
        seams.refuseUnnamedNaming = c.noUnnamedNaming;
        seams.refuseNoReplaceRename = c.noNoReplaceRename;
        seams.refuseLink = c.noLink;
        OMBR_ProcessingThread worker(0);
        const JobRun r = runJob(worker, jobFor(source, out, BothSkip));
        seams = dng_file_stream_seams();
        EXPECT_EQ(r.codes, (std::vector<int>{1, 2, 3, 4, 7, 9, 5, 6, 8, 10, 11})) << c.what;
        EXPECT_EQ(entriesOf(out), (QStringList{"IMG_0001-1.dng", "IMG_0001-2.dng"})) << c.what;
        EXPECT_TRUE(completeDng(out + "/IMG_0001-1.dng")) << c.what;
        EXPECT_TRUE(completeDng(out + "/IMG_0001-2.dng")) << c.what;
    }
}

// A close of each DNG that fails once the unnamed file is synced and named: both DNGs are whole at
// their names and reported written, and the debug log says what failed.
TEST(FileSafety, ACloseThatFailsOnceTheDngIsNamedReportsItWritten)
{
    ASSERT_TRUE(oracle::haveTool("dcraw")) << "dcraw is not installed (scripts/install-deps installs it)";
    QTemporaryDir dir;
    if (!unnamedFilesIn(dir.path()))
        GTEST_SKIP() << "the temporary folder's file system has no unnamed files (O_TMPFILE)";
    const QString source = makeCr2(dir.filePath("IMG_0001.CR2"), {"--seed", "1"});
    const QString out = dir.filePath("out");
    ASSERT_TRUE(QDir().mkpath(out));
    dng_file_stream_test_seams().refuseOutputClose = true;
    const WarningLog warnings;
    OMBR_ProcessingThread worker(0);
    const JobRun r = runJob(worker, jobFor(source, out, BothSkip));
    dng_file_stream_test_seams() = dng_file_stream_seams();
    const QString log = warnings.lines().join('\n');
    EXPECT_EQ(r.codes, (std::vector<int>{1, 2, 3, 4, 7, 9, 5, 6, 8, 10, 11})) << log.toStdString();
    EXPECT_EQ(entriesOf(out), (QStringList{"IMG_0001-1.dng", "IMG_0001-2.dng"}));
    for (const char *name : {"/IMG_0001-1.dng", "/IMG_0001-2.dng"}) {
        EXPECT_TRUE(completeDng(out + name)) << name;
        EXPECT_TRUE(log.contains(QStringLiteral("\"%1\" written, but: Cannot close file: %2")
                                     .arg(out + name, QString::fromLocal8Bit(std::strerror(EIO)))))
            << log.toStdString();
    }
}

// With both targets there, "Skip" skips each DNG on its own and decodes nothing.
TEST(FileSafety, SkipReportsEachExistingDng)
{
    QTemporaryDir dir;
    const QString source = makeCr2(dir.filePath("IMG_0001.CR2"), {"--seed", "1"});
    for (const char *name : {"IMG_0001-1.dng", "IMG_0001-2.dng"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    OMBR_ProcessingThread worker(0);
    const JobRun r = runJob(worker, jobFor(source, dir.path(), BothSkip));
    EXPECT_EQ(r.codes, (std::vector<int>{1, 16, 16}));
    EXPECT_EQ(r.texts, (std::vector<QString>{"", "IMG_0001-1.dng", "IMG_0001-2.dng"}));
    EXPECT_EQ(contentOf(dir.filePath("IMG_0001-2.dng")), QByteArray("old"));
}

// Two processes convert the same files into one folder, each of them naming every DNG at the same
// moment as the other: "Create -(1)" writes as many files as the two report, "Skip" reports what it
// did not write, and only "Overwrite" replaces the other's file. On the last naming road (no
// RENAME_NOREPLACE, no link: exFAT through FUSE, or forced) the two also wait for each other
// between the check that a name is free and the rename, where the other may only wait to lock the
// folder.
TEST(FileSafety, TwoProcessesOnOneFolderWriteWhatTheyReport)
{
    constexpr int kFiles = 3;
    QTemporaryDir dir;
    QStringList sources;
    for (int i = 0; i < kFiles; ++i)
        sources << makeCr2(dir.filePath(QStringLiteral("IMG_%1.CR2").arg(i)), {"--seed", QString::number(i + 1)});
    LoopMount exfat("exfat");
    struct Case
    {
        const char *what;
        quint32 options;
        int files, written, skipped;
        const char *road; // "last": forced; "exfat": exFAT through FUSE
    };
    const Case cases[] = {
        {"Create -(1)", Base | CR2_OptNumbered, 2 * kFiles, 2 * kFiles, 0, ""},
        {"Skip", Base | CR2_OptSkipExisting, kFiles, kFiles, kFiles, ""},
        {"Overwrite", Base | CR2_OptOverwrite, kFiles, 2 * kFiles, 0, ""},
        {"Create -(1), last naming road", Base | CR2_OptNumbered, 2 * kFiles, 2 * kFiles, 0, "last"},
        {"Create -(1), exFAT", Base | CR2_OptNumbered, 2 * kFiles, 2 * kFiles, 0, "exfat"},
        {"Skip, exFAT", Base | CR2_OptSkipExisting, kFiles, kFiles, kFiles, "exfat"},
    };
    for (const Case &c : cases) {
        const bool onExfat = std::strcmp(c.road, "exfat") == 0;
        if (onExfat && !exfat.mounted()) {
            std::cout << c.what << ": left out, " << exfat.why().toStdString() << "\n";
            continue;
        }
        const QString name = QStringLiteral("out-%1-%2").arg(c.options).arg(c.road);
        const QString out = (onExfat ? exfat.path() : dir.path()) + "/" + name;
        const QString barrier = dir.filePath(name + "-barrier");
        ASSERT_TRUE(QDir().mkpath(out) && QDir().mkpath(barrier));
        const bool widen = *c.road != 0;
        std::vector<pid_t> children;
        for (const char *id : {"a", "b"})
            children.push_back(startChild({"SAFETY_CHILD=race", "SAFETY_ID=" + std::string(id),
                                           "SAFETY_OUT=" + out.toStdString(),
                                           "SAFETY_SOURCES=" + sources.join('\n').toStdString(),
                                           "SAFETY_OPTIONS=" + std::to_string(c.options),
                                           "SAFETY_BARRIER=" + barrier.toStdString(),
                                           "SAFETY_RESULT=" + (barrier + "/result-" + id).toStdString(),
                                           "SAFETY_ROAD=" + std::string(c.road),
                                           "SAFETY_WIDEN=" + std::string(widen ? "1" : "0")}));
        for (pid_t child : children) {
            const int status = waitForChild(child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": status " << status;
        }
        QStringList written, skipped;
        for (const char *id : {"a", "b"})
            for (const QByteArray &line : contentOf(barrier + "/result-" + id).split('\n')) {
                if (line.startsWith(QByteArray::number(ProgressDone2) + ' '))
                    written << QString::fromUtf8(line.mid(3));
                else if (line.startsWith(QByteArray::number(ProgressAlreadyExists) + ' '))
                    skipped << QString::fromUtf8(line.mid(3));
            }
        const QStringList files = entriesOf(out);
        EXPECT_EQ(files.size(), c.files) << c.what << ": " << files.join(' ').toStdString();
        EXPECT_EQ(written.size(), c.written) << c.what << ": " << written.join(' ').toStdString();
        EXPECT_EQ(skipped.size(), c.skipped) << c.what << ": " << skipped.join(' ').toStdString();
        if (c.options & CR2_OptNumbered) {
            written.sort();
            EXPECT_EQ(written, files) << c.what << ": every name reported is a file of its own";
        }
    }
}

// A source replaced, or rewritten in place, while DNG #1 is written: DNG #2 is refused with code
// 21 and the debug log says why, instead of a DNG #2 of another picture reported as written.
TEST(FileSafety, SourceChangedDuringTheFirstWriteIsRefusedWithAReason)
{
    QTemporaryDir dir;
    const QString other = makeCr2(dir.filePath("other.CR2"), {"--seed", "9"});
    struct Case
    {
        const char *what;
        std::function<void(const QString &source)> change;
        const char *reason;
    };
    const Case cases[] = {
        {"replaced (mv other.CR2 IMG_0001.CR2)",
         [&](const QString &source) {
             const QString copy = other + ".copy";
             QFile::remove(copy);
             ASSERT_TRUE(QFile::copy(other, copy));
             ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(source).constData()), 0);
         },
         "another file is at its path"},
        {"rewritten in place",
         [](const QString &source) {
             QFile f(source);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write(QByteArray(4096, 'x'));
         },
         "its size changed"},
    };
    for (const Case &c : cases) {
        const QString source = makeCr2(dir.filePath("IMG_0001.CR2"), {"--seed", "1"});
        const QString out = dir.filePath(QStringLiteral("out-%1").arg(c.reason[0] == 'a' ? 1 : 2));
        QDir().mkpath(out);
        int writes = 0;
        dng_file_stream_test_seams().stageHook = [&](dng_write_stage stage) {
            if (stage == dng_write_stage::written && ++writes == 1)
                c.change(source);
        };
        auto warnings = std::make_unique<WarningLog>();
        OMBR_ProcessingThread worker(0);
        const JobRun r = runJob(worker, jobFor(source, out, Base | CR2_OptBothFrames | CR2_OptNumbered));
        const QString log = warnings->lines().join('\n');
        warnings.reset();
        dng_file_stream_test_seams().stageHook = nullptr;

        EXPECT_EQ(r.codes, (std::vector<int>{1, 2, 3, 4, 7, 9, 5, 6, 21})) << c.what;
        EXPECT_EQ(r.texts.back(), "IMG_0001.CR2") << c.what;
        EXPECT_EQ(entriesOf(out), QStringList{"IMG_0001-1.dng"}) << c.what;
        EXPECT_TRUE(log.contains("changed during the job") && log.contains(c.reason)) << c.what << ": " << log.toStdString();
    }
}

// Another process holds the lock our writers take on the folder: the naming waits for it a bounded
// time, then the write ends with 19 and the debug log says why, with no file left behind. The last
// naming road takes the lock for one DNG, and a pair's DNGs are named under it on every road.
TEST(FileSafety, AFolderLockHeldByAnotherEndsTheWriteWithAReason)
{
    QTemporaryDir dir;
    const QString source = makeCr2(dir.filePath("IMG_0001.CR2"), {"--seed", "1"});
    struct Case
    {
        const char *what;
        quint32 options;
        bool lastRoad;
        std::vector<int> codes;
    };
    const Case cases[] = {
        {"one DNG, last naming road", Base | CR2_OptSkipExisting, true, {1, 2, 5, 6, 8, 19, 11}},
        {"a pair", BothSkip, false, {1, 2, 3, 4, 7, 19, 5, 6, 8, 19, 11}},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString out = dir.filePath(QStringLiteral("out-%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(out));
        const int lock = ::open(QFile::encodeName(out).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
        dng_file_stream_seams &seams = dng_file_stream_test_seams();
        seams.refuseUnnamedFiles = seams.refuseNoReplaceRename = seams.refuseLink = c.lastRoad;
        seams.folderLockWaitMs = 100;
        auto warnings = std::make_unique<WarningLog>();
        std::atomic<bool> done{false};
        JobRun r;
        std::thread job([&] {
            OMBR_ProcessingThread worker(0);
            r = runJob(worker, jobFor(source, out, c.options));
            done = true;
        });
        const bool ended = waitUntil([&done] { return done.load(); }, 60000);
        ::close(lock);
        job.join();
        const QString log = warnings->lines().join('\n');
        warnings.reset();
        seams = dng_file_stream_seams();

        EXPECT_TRUE(ended) << c.what << ": the naming waited for the folder's lock without bound";
        EXPECT_EQ(r.codes, c.codes) << c.what << "\n" << log.toStdString();
        EXPECT_EQ(entriesOf(out), QStringList()) << c.what;
        EXPECT_TRUE(log.contains("another process has held its lock")) << c.what << ": " << log.toStdString();
    }
}

// Two workers of this process name their pairs in one folder: one is held inside the folder lock
// until the other has waited for it three times the bound. The bound counts only another
// process's hold, so the waiting worker takes its turn and both pairs are written.
TEST(FileSafety, TheFolderLockBoundIsNotSpentOnThisProcesssWorkers)
{
    QTemporaryDir dir;
    const QString sources[2] = {makeCr2(dir.filePath("IMG_0001.CR2"), {"--seed", "1"}),
                                makeCr2(dir.filePath("IMG_0002.CR2"), {"--seed", "2"})};
    const QString out = dir.filePath("out");
    ASSERT_TRUE(QDir().mkpath(out));
    constexpr int boundMs = 100;
    dng_file_stream_seams &seams = dng_file_stream_test_seams();
    seams.folderLockWaitMs = boundMs;
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> firstWait{-1}; // when a worker first found the lock held, on clock
    std::atomic<bool> holding{false};
    seams.folderLockWaiting = [&] {
        qint64 none = -1;
        firstWait.compare_exchange_strong(none, clock.elapsed());
    };
    seams.namingHook = [&](dng_naming_call) {
        bool first = false;
        if (!holding.compare_exchange_strong(first, true))
            return;
        QElapsedTimer held;
        held.start();
        while (held.elapsed() < 60000 && (firstWait < 0 || clock.elapsed() - firstWait < 3 * boundMs))
            QThread::msleep(2);
    };
    auto warnings = std::make_unique<WarningLog>();
    const RunResult r = convert({jobFor(sources[0], out, BothSkip, 0), jobFor(sources[1], out, BothSkip, 1)}, 2);
    const QString log = warnings->lines().join('\n');
    warnings.reset();
    seams = dng_file_stream_seams();

    EXPECT_GE(firstWait, 0) << "no worker waited for the folder lock";
    for (int job : {0, 1})
        EXPECT_EQ(r.codes.at(job), (std::vector<int>{1, 2, 3, 4, 7, 9, 5, 6, 8, 10, 11})) << "job " << job << "\n"
                                                                                       << log.toStdString();
    EXPECT_EQ(entriesOf(out),
              (QStringList{"IMG_0001-1.dng", "IMG_0001-2.dng", "IMG_0002-1.dng", "IMG_0002-2.dng"}));
}
