#include "../dng/file_system_support.h"
#include "engine/output_paths.h"
#include "engine/processing_thread.h"
#include "engine/progress_codes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

using Codes = std::vector<std::pair<int, QString>>;

struct Worker
{
    explicit Worker(int id = 0) : thread(id)
    {
        QObject::connect(&thread, &OMBR_ProcessingThread::itemProgress,
                         [this](int tid, int code, int group, const QString &text) {
                             EXPECT_EQ(tid, thread.id());
                             EXPECT_EQ(group, 42);
                             codes.emplace_back(code, text);
                         });
    }
    ~Worker() { OutputPathReservations::instance().releaseAll(&thread); }
    QString resolve(const CR2_job_item &job, const QString &base)
    {
        codes.clear();
        return thread.makeOutputFilename(job, base);
    }
    void endJob() { OutputPathReservations::instance().releaseAll(&thread); }

    OMBR_ProcessingThread thread;
    Codes codes;
};

class OutputPathTest : public ::testing::Test
{
protected:
    QString path(const QString &rel) const { return tmp.filePath(rel); }
    void touch(const QString &rel)
    {
        QDir().mkpath(QFileInfo(path(rel)).path());
        QFile f(path(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    CR2_job_item job(quint32 options = CR2_OptSkipExisting) const
    {
        CR2_job_item j;
        j.groupId = 42;
        j.options = options;
        j.sourcePath = path("in/IMG_0001.CR2");
        return j;
    }

    QTemporaryDir tmp;
    Worker worker;
};

TEST_F(OutputPathTest, FolderChoice)
{
    QDir().mkpath(path("in"));
    QDir().mkpath(path("out"));
    CR2_job_item j = job();
    EXPECT_EQ(worker.resolve(j, "IMG_0001-2.dng"), path("in/IMG_0001-2.dng"));
    EXPECT_TRUE(worker.codes.empty());

    j.outputFolder = path("out");
    EXPECT_EQ(worker.resolve(j, "IMG_0001-2.dng"), path("out/IMG_0001-2.dng"));

    // Mirrored job for a file in the input folder itself: its output folder, nothing created.
    j.mirrorRoot = path("mirror");
    j.outputFolder = path("mirror");
    EXPECT_EQ(worker.resolve(j, "IMG_0001-2.dng"), QString());
    EXPECT_EQ(worker.codes, (Codes{{ProgressBadOutputFolder, path("mirror")}}));
    EXPECT_FALSE(QFileInfo::exists(path("mirror")));
    EXPECT_TRUE(worker.thread.createdFolderCache().isEmpty());

    // The same with no output folder at all: nothing goes into the mirror root or elsewhere.
    QDir().mkpath(path("mirror"));
    j.outputFolder.clear();
    EXPECT_EQ(worker.resolve(j, "IMG_0001-2.dng"), QString());
    EXPECT_EQ(worker.codes, (Codes{{ProgressBadOutputFolder, QString()}}));
    EXPECT_TRUE(QDir(path("mirror")).isEmpty());
}

TEST_F(OutputPathTest, MirroredFoldersAreCreatedCachedAndRecreated)
{
    QDir().mkpath(path("root"));
    CR2_job_item j = job();
    j.mirrorRoot = path("root");
    j.mirrorSubPath = "2024/trip/day1";
    j.outputFolder = path("root/2024/trip/day1");
    EXPECT_EQ(worker.resolve(j, "IMG_0001-2.dng"), path("root/2024/trip/day1/IMG_0001-2.dng"));
    EXPECT_TRUE(QFileInfo(path("root/2024/trip/day1")).isDir());
    EXPECT_EQ(worker.thread.createdFolderCache().size(), 1);
    EXPECT_TRUE(worker.codes.empty());

    // Cached: the root is not needed any more while the folder exists.
    QDir().rename(path("root/2024"), path("moved"));
    QDir().mkpath(path("root/2024/trip/day1"));
    EXPECT_EQ(worker.resolve(j, "IMG_0002-2.dng"), path("root/2024/trip/day1/IMG_0002-2.dng"));

    // Gone: made again.
    QDir(path("root/2024")).removeRecursively();
    EXPECT_EQ(worker.resolve(j, "IMG_0003-2.dng"), path("root/2024/trip/day1/IMG_0003-2.dng"));
    EXPECT_TRUE(QFileInfo(path("root/2024/trip/day1")).isDir());

    // Another root with the same sub-path writes below the new root.
    QDir().mkpath(path("other"));
    j.mirrorRoot = path("other");
    j.outputFolder = path("other/2024/trip/day1");
    EXPECT_EQ(worker.resolve(j, "IMG_0001-2.dng"), path("other/2024/trip/day1/IMG_0001-2.dng"));

    // A folder whose name differs only in case is another folder here.
    j.mirrorSubPath = "2024/Trip/day1";
    j.outputFolder = path("other/2024/Trip/day1");
    EXPECT_EQ(worker.resolve(j, "IMG_0001-2.dng"), path("other/2024/Trip/day1/IMG_0001-2.dng"));
    EXPECT_TRUE(QFileInfo(path("other/2024/Trip/day1")).isDir());
    EXPECT_EQ(worker.thread.createdFolderCache().size(), 3);

    // One worker's cache is its own.
    Worker second(1);
    EXPECT_TRUE(second.thread.createdFolderCache().isEmpty());
}

TEST_F(OutputPathTest, WritesIntoTheFolderItCreated)
{
    QDir().mkpath(path("root"));
    QDir().mkpath(path("elsewhere"));
    CR2_job_item j = job();
    j.mirrorRoot = path("root");
    j.mirrorSubPath = "a/b";
    j.outputFolder = path("elsewhere");
    EXPECT_EQ(worker.resolve(j, "IMG_0001-2.dng"), path("root/a/b/IMG_0001-2.dng"));
}

TEST_F(OutputPathTest, MirrorFailuresReportCannotCreate)
{
    touch("afile");
    QDir().mkpath(path("root"));
    struct Case { QString root, sub; };
    const Case cases[] = {
        {path("missing"), "a"},       // root missing
        {path("afile"), "a"},         // root is a file
        {path("root"), "../escape"},  // leaves the root
        {path("root"), "a/../../b"},
        {path("root"), "/abs"},
        {path("afile/x"), "a"},
    };
    for (const Case &c : cases) {
        CR2_job_item j = job();
        j.mirrorRoot = c.root;
        j.mirrorSubPath = c.sub;
        j.outputFolder = c.root + "/" + c.sub;
        EXPECT_EQ(worker.resolve(j, "IMG_0001-2.dng"), QString()) << c.sub.toStdString();
        EXPECT_EQ(worker.codes, (Codes{{ProgressCannotCreate, c.root}})) << c.sub.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(path("escape")));
    EXPECT_FALSE(QFileInfo::exists(path("b")));
    EXPECT_TRUE(worker.thread.createdFolderCache().isEmpty());

    // Creation that fails because a file stands in the way.
    touch("root/blocked");
    CR2_job_item j = job();
    j.mirrorRoot = path("root");
    j.mirrorSubPath = "blocked/sub";
    EXPECT_EQ(worker.resolve(j, "IMG_0001-2.dng"), QString());
    EXPECT_EQ(worker.codes, (Codes{{ProgressCannotCreate, path("root")}}));
}

TEST_F(OutputPathTest, FolderAndNameTests)
{
    QDir().mkpath(path("out"));
    touch("notafolder");
    struct Case { QString folder, name; bool ok; };
    const Case cases[] = {
        {path("out"), "a.dng", true},
        {path("out"), ".dng", false},
        {path("out"), "", false},
        {path("out"), ".", false},
        {path("out"), "..", false},
        {path("out"), "../IMG_1-2.dng", false},
        {path("out"), "sub/IMG_1-2.dng", false},
        {path("out"), "sub\\IMG_1-2.dng", false},
        {path("out"), path("out/IMG_1-2.dng"), false},
        {path("missing"), "IMG_1-2.dng", false},
        {path("notafolder"), "IMG_1-2.dng", false},
    };
    for (const Case &c : cases) {
        CR2_job_item j = job();
        j.outputFolder = c.folder;
        const QString got = worker.resolve(j, c.name);
        if (c.ok) {
            EXPECT_EQ(got, c.folder + "/" + c.name);
            EXPECT_TRUE(worker.codes.empty());
        } else {
            EXPECT_EQ(got, QString()) << c.name.toStdString();
            EXPECT_EQ(worker.codes, (Codes{{ProgressBadOutputFolder, c.folder}})) << c.name.toStdString();
        }
        worker.endJob();
    }
    EXPECT_EQ(QDir(path("out")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);
}

TEST_F(OutputPathTest, ExistingFilePolicies)
{
    touch("out/IMG_1-2.dng");
    CR2_job_item j = job();
    j.outputFolder = path("out");

    j.options = CR2_OptSkipExisting;
    EXPECT_EQ(worker.resolve(j, "IMG_1-2.dng"), QString());
    EXPECT_EQ(worker.codes, (Codes{{ProgressAlreadyExists, "IMG_1-2.dng"}}));

    j.options = CR2_OptOverwrite;
    EXPECT_EQ(worker.resolve(j, "IMG_1-2.dng"), path("out/IMG_1-2.dng"));
    EXPECT_EQ(worker.codes, (Codes{{ProgressOverwriting, "IMG_1-2.dng"}}));
    QFile kept(path("out/IMG_1-2.dng"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("old"));
    worker.endJob();

    j.options = CR2_OptNumbered;
    EXPECT_EQ(worker.resolve(j, "IMG_1-2.dng"), path("out/IMG_1-2-(1).dng"));
    EXPECT_TRUE(worker.codes.empty());
    worker.endJob();
    touch("out/IMG_1-2-(1).dng");
    EXPECT_EQ(worker.resolve(j, "IMG_1-2.dng"), path("out/IMG_1-2-(2).dng"));
    worker.endJob();
    for (int n = 2; n <= 9; ++n)
        touch(QStringLiteral("out/IMG_1-2-(%1).dng").arg(n));
    EXPECT_EQ(worker.resolve(j, "IMG_1-2.dng"), QString());
    EXPECT_EQ(worker.codes, (Codes{{ProgressNameFailed, "IMG_1-2.dng"}}));

    for (quint32 options : {0u, quint32(CR2_OptSkipExisting | CR2_OptOverwrite),
                            quint32(CR2_OptOverwrite | CR2_OptNumbered)}) {
        j.options = options;
        EXPECT_EQ(worker.resolve(j, "IMG_1-2.dng"), QString()) << options;
        EXPECT_TRUE(worker.codes.empty()) << options;
    }
}

TEST_F(OutputPathTest, NumberedNames)
{
    struct Case { QString name, first; };
    const Case cases[] = {
        {"trip.day-2.dng", "trip.day-2-(1).dng"},
        {"2024.03_IMG_1-1.dng", "2024.03_IMG_1-1-(1).dng"},
        {"2024.03_IMG_1-2.dng", "2024.03_IMG_1-2-(1).dng"}, // the other frame keeps its own numbers
        {"IMG_nodot", "IMG_nodot-(1)."},
        {"100%1 shot-2.DNG", "100%1 shot-2-(1).DNG"},
        {"%2%3-x.dng", "%2%3-x-(1).dng"},
    };
    for (const Case &c : cases) {
        touch("out/" + c.name);
        CR2_job_item j = job(CR2_OptNumbered);
        j.outputFolder = path("out");
        EXPECT_EQ(worker.resolve(j, c.name), path("out/" + c.first)) << c.name.toStdString();
        worker.endJob();
    }
}

TEST_F(OutputPathTest, SymlinkTargetIsNeverWrittenThrough)
{
    QDir().mkpath(path("out"));
    touch("victim");
    ASSERT_TRUE(QFile::link(path("victim"), path("out/IMG_1-2.dng")));
    ASSERT_TRUE(QFile::link(path("nowhere"), path("out/IMG_2-2.dng"))); // dangling
    CR2_job_item j = job();
    j.outputFolder = path("out");
    for (const QString name : {"IMG_1-2.dng", "IMG_2-2.dng"}) {
        j.options = CR2_OptOverwrite;
        EXPECT_EQ(worker.resolve(j, name), QString());
        EXPECT_EQ(worker.codes, (Codes{{ProgressAlreadyExists, name}}));
        j.options = CR2_OptSkipExisting;
        EXPECT_EQ(worker.resolve(j, name), QString());
        EXPECT_EQ(worker.codes, (Codes{{ProgressAlreadyExists, name}}));
        j.options = CR2_OptNumbered;
        EXPECT_EQ(worker.resolve(j, name), path("out/" + numberedName(name, 1)));
        j.options = 0;
        EXPECT_EQ(worker.resolve(j, name), QString());
        worker.endJob();
    }
}

// Two inputs that give one output name (IMG_1.CR2 and IMG_1.CR3) on two workers at once.
TEST_F(OutputPathTest, ResolvedPathsAreReservedAcrossWorkers)
{
    QDir().mkpath(path("out"));
    Worker other(1);
    CR2_job_item j = job();
    j.outputFolder = path("out");
    const QString target = path("out/IMG_1-2.dng");

    j.options = CR2_OptNumbered;
    EXPECT_EQ(worker.resolve(j, "IMG_1-2.dng"), target);
    EXPECT_EQ(other.resolve(j, "IMG_1-2.dng"), path("out/IMG_1-2-(1).dng"));
    other.endJob();

    j.options = CR2_OptSkipExisting;
    EXPECT_EQ(other.resolve(j, "IMG_1-2.dng"), QString());
    EXPECT_EQ(other.codes, (Codes{{ProgressAlreadyExists, "IMG_1-2.dng"}}));

    j.options = CR2_OptOverwrite;
    EXPECT_EQ(other.resolve(j, "IMG_1-2.dng"), QString());
    EXPECT_EQ(other.codes, (Codes{{ProgressAlreadyExists, "IMG_1-2.dng"}}));

    // The same job asking twice (second frame only) gets the same path.
    j.options = CR2_OptNumbered;
    EXPECT_EQ(worker.resolve(j, "IMG_1-2.dng"), target);

    worker.endJob();
    EXPECT_EQ(other.resolve(j, "IMG_1-2.dng"), target);
    other.endJob();
    EXPECT_EQ(OutputPathReservations::instance().heldCount(), 0);
}

TEST_F(OutputPathTest, SecondFrameOnlyAsksTwiceUnderEachPolicy)
{
    touch("out/IMG_1-2.dng");
    CR2_job_item j = job(CR2_OptOverwrite);
    j.outputFolder = path("out");
    EXPECT_EQ(worker.resolve(j, "IMG_1-2.dng"), path("out/IMG_1-2.dng"));
    EXPECT_EQ(worker.resolve(j, "IMG_1-2.dng"), path("out/IMG_1-2.dng"));
    EXPECT_EQ(worker.codes, (Codes{{ProgressOverwriting, "IMG_1-2.dng"}}));
    worker.endJob();
    j.options = CR2_OptNumbered;
    EXPECT_EQ(worker.resolve(j, "IMG_1-2.dng"), path("out/IMG_1-2-(1).dng"));
    EXPECT_EQ(worker.resolve(j, "IMG_1-2.dng"), path("out/IMG_1-2-(1).dng"));
}

} // namespace

namespace {

// A pair of names is claimed whole or not at all, and a name let go is another job's to take.
TEST_F(OutputPathTest, SeveralPathsAreClaimedTogether)
{
    QDir().mkpath(path("out"));
    touch("out/there.dng");
    OutputPathReservations &reservations = OutputPathReservations::instance();
    Worker other(1);
    const QString one = path("out/IMG_1-1.dng"), two = path("out/IMG_1-2.dng"), three = path("out/IMG_2-2.dng");

    EXPECT_TRUE(reservations.claim(QStringList{one, two}, &worker.thread, false));
    EXPECT_FALSE(reservations.claim(QStringList{three, two}, &other.thread, false));
    EXPECT_EQ(reservations.heldByOther(QStringList{three, two, one}, &other.thread), two);
    EXPECT_EQ(reservations.heldByOther(QStringList{three}, &other.thread), QString()) << "nothing of a refused claim is held";
    EXPECT_FALSE(reservations.claim(QStringList{three, path("out/there.dng")}, &other.thread, false));
    EXPECT_TRUE(reservations.claim(QStringList{three, path("out/there.dng")}, &other.thread, true));

    reservations.release(two, &other.thread); // not its own: no effect
    EXPECT_EQ(reservations.heldByOther(QStringList{two}, &other.thread), two);
    reservations.release(two, &worker.thread);
    EXPECT_TRUE(reservations.claim(two, &other.thread, false));
    EXPECT_EQ(reservations.heldByOther(QStringList{one, two, three}, &worker.thread), two);
    worker.endJob();
    other.endJob();
    EXPECT_EQ(reservations.heldCount(), 0);
}


// When a job ends, the names it wrote pass to its run and the others go; the run lets them go at
// its end. Without a run, all go with the job.
TEST_F(OutputPathTest, WrittenNamesPassToTheRun)
{
    OutputPathReservations &reservations = OutputPathReservations::instance();
    Worker other(1);
    int run = 0;
    const QString written = path("out/IMG_1-1.dng"), unwritten = path("out/IMG_1-2.dng"), alone = path("out/IMG_2-2.dng");
    ASSERT_TRUE(reservations.claim(QStringList{written, unwritten}, &worker.thread, true));
    ASSERT_TRUE(reservations.claim(alone, &other.thread, true));
    reservations.endJob(&worker.thread, &run, QStringList{written});
    reservations.endJob(&other.thread, nullptr, QStringList{alone});
    EXPECT_EQ(reservations.heldByOther(QStringList{unwritten, alone, written}, &other.thread), written);
    EXPECT_FALSE(reservations.claim(written, &worker.thread, true)) << "held for the run, not the job";
    EXPECT_EQ(reservations.heldCount(), 1);
    reservations.releaseAll(&run);
    EXPECT_EQ(reservations.heldCount(), 0);
}
} // namespace

namespace {

// A name is held by what the file system takes it for: one folder reached by a link is one
// folder; names that differ only in case are one in a folder that folds case (exFAT through FUSE,
// which numbers a file by the spelling it was looked up by) and two where the folder tells them
// apart.
TEST(OutputPathReservations, ANameIsHeldAsTheFileSystemComparesIt)
{
    QTemporaryDir tmp;
    LoopMount exfat("exfat", 32);
    const QString onExfat = exfat.mounted() ? exfat.path() : QString();
    struct Case
    {
        const char *what;
        QString root; // empty: exFAT could not be mounted here
        QString first, second;
        bool one;
        bool firstThere = false; // the first is on disk
    };
    const Case cases[] = {
        {"case-sensitive, names in two cases", tmp.path(), "out/IMG_1-2.dng", "out/img_1-2.dng", false},
        {"case-sensitive, names in two cases, one there", tmp.path(), "out/IMG_2-2.dng", "out/img_2-2.dng", false, true},
        {"a folder and a link to it", tmp.path(), "out/IMG_3-2.dng", "link/IMG_3-2.dng", true},
        {"exFAT, names in two cases", onExfat, "out/IMG_1-2.dng", "out/img_1-2.dng", true},
        {"exFAT, folders in two cases", onExfat, "out/IMG_2-2.dng", "OUT/IMG_2-2.dng", true},
        {"exFAT, names in two cases, one there", onExfat, "out/IMG_3-2.dng", "out/Img_3-2.dng", true, true},
        {"exFAT, a folder and a link to it", onExfat, "out/IMG_4-2.dng", "link/IMG_4-2.dng", true},
    };
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("out")));
    ASSERT_TRUE(QFile::link(tmp.filePath("out"), tmp.filePath("link")));
    if (exfat.mounted()) {
        ASSERT_TRUE(QDir().mkpath(onExfat + "/out"));
        ASSERT_TRUE(QFile::link(onExfat + "/out", tmp.filePath("link-to-exfat")));
    }
    OutputPathReservations &reservations = OutputPathReservations::instance();
    int a = 0, b = 0;
    for (const Case &c : cases) {
        if (c.root.isEmpty())
            continue;
        const QString first = c.root + "/" + c.first;
        const QString second = c.second.startsWith("link/") && c.root == onExfat
            ? tmp.filePath("link-to-exfat") + c.second.mid(4)
            : c.root + "/" + c.second;
        if (c.firstThere) {
            QFile there(first);
            ASSERT_TRUE(there.open(QIODevice::WriteOnly)) << c.what;
        }
        EXPECT_TRUE(reservations.claim(first, &a, true)) << c.what;
        EXPECT_EQ(reservations.claim(second, &b, true), !c.one) << c.what;
        EXPECT_EQ(reservations.heldByOther(QStringList{second}, &b) == second, c.one) << c.what;
        reservations.releaseAll(&a);
        reservations.releaseAll(&b);
    }
    EXPECT_EQ(reservations.heldCount(), 0);
    if (!exfat.mounted())
        GTEST_SKIP() << "exFAT could not be mounted here: " << exfat.why().toStdString();
}

} // namespace

namespace {

// A claim ends by the path it claimed, whatever that path's keys are worked out to be at its end:
// here the folder's case rule, unknown at the claim (an empty folder whose name has no cased
// letter), is found out from a file put in it before the end, or the folder has moved. A name let
// go is then free in every spelling the claim held, and a name written passes to the run whole.
TEST(OutputPathReservations, AClaimEndsByThePathItClaimed)
{
    QTemporaryDir tmp;
    struct Case
    {
        const char *what;
        bool moved;   // else a file tells the folder's rule
        bool written; // the job wrote the name, which passes to its run; else it is let go
    };
    const Case cases[] = {
        {"the rule found out, let go", false, false},
        {"the folder moved, let go", true, false},
        {"the folder moved, written", true, true},
    };
    OutputPathReservations &reservations = OutputPathReservations::instance();
    int job = 0, other = 0, run = 0;
    int n = 0;
    for (const Case &c : cases) {
        // Folders of their own, all kept to the end, so that none is known by an earlier one's number.
        const QString folder = tmp.filePath(QString::number(++n));
        ASSERT_TRUE(QDir().mkpath(folder)) << c.what;
        const QString claimed = folder + "/IMG_1-1.dng";
        ASSERT_TRUE(reservations.claim(claimed, &job, true)) << c.what;
        QString now = claimed; // where the name claimed is now
        if (c.moved) {
            const QString moved = tmp.filePath(QString::number(n) + "0");
            ASSERT_TRUE(QDir().rename(folder, moved)) << c.what;
            now = moved + "/IMG_1-1.dng";
        } else {
            QFile told(folder + "/Later.txt");
            ASSERT_TRUE(told.open(QIODevice::WriteOnly)) << c.what;
        }
        const QStringList spellings{now, QFileInfo(now).path() + "/img_1-1.dng"};
        if (c.written) {
            reservations.endJob(&job, &run, QStringList{claimed});
            EXPECT_EQ(reservations.heldByOther(spellings, &other).toStdString(), now.toStdString()) << c.what << ": not held for the run";
            reservations.releaseAll(&run);
        } else {
            reservations.release(claimed, &job);
            EXPECT_EQ(reservations.heldCount(), 0) << c.what;
            EXPECT_EQ(reservations.heldByOther(spellings, &other).toStdString(), "") << c.what << ": still held";
        }
        reservations.releaseAll(&job);
    }
    EXPECT_EQ(reservations.heldCount(), 0);
}

} // namespace

namespace {

// Where no name tells a folder's case rule (an empty folder whose name has no cased letter, an
// empty mount root), the file system is asked: on ext4 names that differ only in case are two,
// on exFAT one, and nothing of the asking is left in the folder.
TEST(OutputPathReservations, AFolderWhoseNamesCannotTellItsRuleIsAsked)
{
    struct Place
    {
        const char *kind;
        bool folds;
    };
    const Place places[] = {{"ext4", false}, {"exfat", true}};
    OutputPathReservations &reservations = OutputPathReservations::instance();
    std::string notTried;
    for (const Place &place : places) {
        LoopMount fs(place.kind, 32);
        if (!fs.mounted()) {
            notTried += std::string(place.kind) + " could not be mounted here: " + fs.why().toStdString() + "; ";
            continue;
        }
        // The root as a fresh file system has it, but empty; then a folder made in it.
        QDir(fs.path() + "/lost+found").removeRecursively();
        const QString folders[] = {fs.path(), fs.path() + "/2024-05-01"};
        int a = 0, b = 0;
        for (const QString &folder : folders) {
            const std::string what = std::string(place.kind) + ", " + (folder == fs.path() ? "the root" : "2024-05-01");
            ASSERT_TRUE(QDir().mkpath(folder)) << what;
            ASSERT_EQ(entriesOf(folder), QStringList()) << what;
            EXPECT_TRUE(reservations.claim(folder + "/IMG_1-2.dng", &a, false)) << what;
            EXPECT_EQ(reservations.claim(folder + "/img_1-2.dng", &b, false), !place.folds) << what;
            EXPECT_EQ(entriesOf(folder), QStringList()) << what;
            reservations.releaseAll(&a);
            reservations.releaseAll(&b);
        }
    }
    EXPECT_EQ(reservations.heldCount(), 0);
    if (!notTried.empty())
        GTEST_SKIP() << notTried;
}

} // namespace

namespace {

// A card swapped for another in its reader: the device that carried exFAT, whose first folder
// "Out" folds case, carries ext4, whose root takes that folder's number. The rule found out on
// exFAT is not taken for ext4's.
TEST(OutputPathReservations, ARuleFoundOnOneFileSystemIsNotTakenForTheNext)
{
    LoopMount card("exfat", 32);
    if (!card.mounted())
        GTEST_SKIP() << "exFAT could not be mounted here: " << card.why().toStdString();
    OutputPathReservations &reservations = OutputPathReservations::instance();
    int a = 0, b = 0;
    const QString out = card.path() + "/Out";
    ASSERT_TRUE(QDir().mkpath(out));
    EXPECT_TRUE(reservations.claim(out + "/IMG_1-2.dng", &a, false));
    EXPECT_FALSE(reservations.claim(out + "/img_1-2.dng", &b, false)) << "exFAT taken to tell case apart";
    reservations.releaseAll(&a);
    struct stat folder, root;
    ASSERT_EQ(::stat(QFile::encodeName(out).constData(), &folder), 0);

    ASSERT_TRUE(card.remake("ext4")) << card.why().toStdString();
    QDir(card.path() + "/lost+found").removeRecursively();
    ASSERT_EQ(::stat(QFile::encodeName(card.path()).constData(), &root), 0);
    if (root.st_dev != folder.st_dev || root.st_ino != folder.st_ino)
        std::cout << "ext4's root did not take the number of exFAT's folder: no rule to mistake\n";
    EXPECT_TRUE(reservations.claim(card.path() + "/IMG_1-2.dng", &a, false));
    EXPECT_TRUE(reservations.claim(card.path() + "/img_1-2.dng", &b, false)) << "ext4 taken to fold case, as exFAT before it";
    reservations.releaseAll(&a);
    reservations.releaseAll(&b);
    EXPECT_EQ(entriesOf(card.path()), QStringList());
}

} // namespace

namespace {

// Names whose letters have no other case of one letter (ß, whose upper case some rules spell
// "SS") tell a folder's rule as the file system compares them: on exFAT names that differ only
// in case are one, also where the only names to ask by are such, on ext4 two.
TEST(OutputPathReservations, ANameOfLettersWithoutAnotherCaseOfOneLetterTellsTheRule)
{
    QTemporaryDir tmp;
    LoopMount exfat("exfat", 32);
    struct Case
    {
        const char *what;
        QString root; // empty: exFAT could not be mounted here
        const char *folder, *inside; // the folder made, and a file put in it (none: "")
        bool folds;
    };
    const QString onExfat = exfat.mounted() ? exfat.path() : QString();
    const Case cases[] = {
        {"exFAT, an empty folder named with ß", onExfat, "Stra\u00dfe", "", true},
        {"exFAT, a folder that holds only a name of ß", onExfat, "Out", "\u00df.dng", true},
        {"ext4, a folder that holds only a name of ß", tmp.path(), "Out", "\u00df.dng", false},
    };
    OutputPathReservations &reservations = OutputPathReservations::instance();
    int a = 0, b = 0;
    for (const Case &c : cases) {
        if (c.root.isEmpty())
            continue;
        const QString folder = c.root + "/" + QString::fromUtf8(c.folder);
        ASSERT_TRUE(QDir().mkpath(folder)) << c.what;
        if (*c.inside) {
            QFile there(folder + "/" + QString::fromUtf8(c.inside));
            ASSERT_TRUE(there.open(QIODevice::WriteOnly)) << c.what;
        }
        EXPECT_TRUE(reservations.claim(folder + "/IMG_1-2.dng", &a, false)) << c.what;
        EXPECT_EQ(reservations.claim(folder + "/img_1-2.dng", &b, false), !c.folds) << c.what;
        reservations.releaseAll(&a);
        reservations.releaseAll(&b);
        EXPECT_TRUE(QDir(folder).removeRecursively()) << c.what;
    }
    EXPECT_EQ(reservations.heldCount(), 0);
    if (!exfat.mounted())
        GTEST_SKIP() << "exFAT could not be mounted here: " << exfat.why().toStdString();
}

} // namespace
