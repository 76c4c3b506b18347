// One folder under several spellings on a file system that folds case: exFAT through FUSE numbers
// a folder and each file in it by the spelling it was looked up by, so "Out", "OUT" and "out" are
// three inodes of one folder. Its lock, its clean-up once per run and the lock that keeps a live
// temporary from the clean-up are each one, whatever spelling a writer, in this process or in
// another, reaches the folder by.

#include "child_process.h"
#include "file_system_support.h"

#include "common/progress_watch.h"
#include "dng_exception.h"
#include "dng_file_stream.h"
#include "dng_file_stream_seams.h"
#include "dng_folder_lock.h"
#include "dng_listed_folder.h"
#include "dng_path_look.h"
#include "dng_write_run.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

inline std::string utf8(const QString &path) { return path.toUtf8().toStdString(); }

std::string envValue(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

void put(const QString &path, const QByteArray &content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
}

// An exFAT file system with one folder, "Out", as it lists it.
class FolderSpellings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!exfat.mounted())
            GTEST_SKIP() << "exFAT could not be mounted here: " << exfat.why().toStdString();
        ASSERT_TRUE(QDir().mkpath(exfat.path() + "/Out"));
        ASSERT_EQ(entriesOf(exfat.path()), QStringList{"Out"});
    }
    void TearDown() override { dng_file_stream_test_seams() = dng_file_stream_seams(); }
    // The file name in the folder, reached by spelling.
    QString in(const char *spelling, const char *name) const { return exfat.path() + "/" + spelling + "/" + name; }
    QStringList temporaries() const
    {
        QStringList found;
        for (const QString &name : entriesOf(exfat.path() + "/Out"))
            if (isStreamTemporary(name))
                found << name;
        return found;
    }

    // Waits until folder's times lie well back: only then is it known from an earlier listing.
    static bool settled(const QString &folder)
    {
        struct stat st;
        return waitUntil([&] {
            return ::stat(utf8(folder).c_str(), &st) == 0 && std::max(st.st_mtime, st.st_ctime) + 4 < ::time(nullptr);
        }, 20000);
    }
    // A child that holds what the setting what asks for (SPELLINGS_LOCK=... or SPELLINGS_WRITE=...,
    // see FolderSpellingsChild.Hold) until release is made; its pid, once it holds it
    // (release.held is there) or has ended.
    pid_t holdingChild(const std::string &what, const QString &release)
    {
        const pid_t child = startChild("FolderSpellingsChild.Hold", {what, "SPELLINGS_RELEASE=" + utf8(release)});
        int status = 0;
        waitUntil([&] { return QFile::exists(release + ".held") || childEnded(child, &status); }, 60000);
        EXPECT_TRUE(QFile::exists(release + ".held")) << "the child never held " << what << ", status " << status;
        return child;
    }

    // Why this process may not take the lock of mine's folder while a child holds the one of
    // held's, once it has waited 200 ms; "taken" when it takes it.
    std::string lockBesideChild(const std::string &held, const std::string &mine)
    {
        const QString release = dir.filePath("release");
        const pid_t child = holdingChild("SPELLINGS_LOCK=" + held, release);
        std::string refusal = "taken";
        if (QFile::exists(release + ".held")) {
            dng_file_stream_test_seams().folderLockWaitMs = 200;
            try {
                dng_folder_lock lock(mine);
            } catch (const dng_exception &e) {
                refusal = e.what();
            }
        }
        put(release, "");
        const int status = waitForChild(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        QFile::remove(release);
        QFile::remove(release + ".held");
        return refusal;
    }

    LoopMount exfat{"exfat", 32};
    QTemporaryDir dir;
};

// Renames name to to in folder, in place: no entry is made or removed in the folder.
bool renameIn(const QString &folder, const char *name, const char *to)
{
    return ::rename(utf8(folder + "/" + name).c_str(), utf8(folder + "/" + to).c_str()) == 0;
}

} // namespace

// The child's side: with SPELLINGS_LOCK, it holds the lock of that file's folder; with
// SPELLINGS_WRITE, it writes a stream there and commits it. Either way it announces the hold by
// SPELLINGS_RELEASE.held and waits for SPELLINGS_RELEASE before it lets go or commits.
TEST(FolderSpellingsChild, Hold)
{
    const QString release = QString::fromStdString(envValue("SPELLINGS_RELEASE"));
    if (release.isEmpty())
        GTEST_SKIP() << "run as a child by the FolderSpellings tests";
    const auto hold = [&] {
        put(release + ".held", "");
        EXPECT_TRUE(waitUntil([&] { return QFile::exists(release); }, 120000)) << "never released";
    };
    const std::string lock = envValue("SPELLINGS_LOCK");
    if (!lock.empty()) {
        dng_folder_lock held(lock);
        hold();
        return;
    }
    const std::string target = envValue("SPELLINGS_WRITE");
    dng_file_stream stream(target.c_str(), true, 8192, false);
    stream.Put("child", 5);
    hold();
    EXPECT_TRUE(stream.Commit());
}

// Another process holds the folder's lock through "OUT": this one, through "out", waits for it
// and is refused past the bound, with the reason. Two threads of this process through two
// spellings take it in turn.
TEST_F(FolderSpellings, TheFolderHasOneLockUnderEverySpelling)
{
    const std::string refusal = lockBesideChild(utf8(in("OUT", "IMG_1-2.dng")), utf8(in("out", "IMG_2-2.dng")));
    EXPECT_NE(refusal.find("another process has held its lock"), std::string::npos)
        << "taken beside the other process's lock: " << refusal;

    dng_file_stream_seams &seams = dng_file_stream_test_seams();
    std::atomic<int> waits{0};
    seams.folderLockWaiting = [&] { ++waits; };
    std::atomic<bool> second{false};
    std::thread other;
    {
        dng_folder_lock first(utf8(in("OUT", "IMG_1-2.dng")));
        other = std::thread([&] {
            dng_folder_lock mine(utf8(in("out", "IMG_2-2.dng")));
            second = true;
        });
        waitUntil([&] { return waits > 0 || second; }, 10000);
        EXPECT_FALSE(second) << "a second thread took the lock held through another spelling";
    }
    other.join();
    EXPECT_TRUE(second);
}

// A stream of another process writes in the folder through "OUT" while this one opens streams
// through "out" and "Out", each cleaning the folder: the other's temporary is live and stays, and
// its commit names it.
TEST_F(FolderSpellings, ACleanUpLeavesALiveTemporaryOfAnySpelling)
{
    const QString release = dir.filePath("release");
    const pid_t child = holdingChild("SPELLINGS_WRITE=" + utf8(in("OUT", "child.dng")), release);
    ASSERT_TRUE(QFile::exists(release + ".held"));
    const QStringList live = temporaries();
    ASSERT_EQ(live.size(), 1) << live.join(' ').toStdString();
    for (const char *spelling : {"out", "Out"}) {
        // A stream of no run cleans its folder at its open.
        dng_file_stream stream(utf8(in(spelling, "mine.dng")).c_str(), true, 8192, true);
        EXPECT_TRUE(temporaries().contains(live.first())) << spelling << ": the clean-up took the live temporary";
        stream.Put("mine", 4);
        EXPECT_TRUE(stream.Commit()) << spelling;
    }
    put(release, "");
    const int status = waitForChild(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's commit failed, status " << status;
    EXPECT_EQ(entriesOf(exfat.path() + "/Out"), (QStringList{"child.dng", "mine.dng"}));
    EXPECT_EQ(contentOf(in("Out", "child.dng")), QByteArray("child"));
}

// A run cleans the folder once, whatever spellings its streams reach it by.
TEST_F(FolderSpellings, ARunCleansTheFolderOnceUnderEverySpelling)
{
    std::atomic<int> scans{0};
    dng_file_stream_test_seams().tempHook = [&](dng_temp_step step, const std::string &) {
        if (step == dng_temp_step::folderScan)
            ++scans;
    };
    dng_write_run run;
    for (const char *spelling : {"Out", "OUT", "out"}) {
        const QString target = in(spelling, "IMG_1-2.dng");
        dng_file_stream stream(utf8(target).c_str(), true, 8192, true, &run);
        stream.Put("new", 3);
        EXPECT_TRUE(stream.Commit()) << spelling;
    }
    EXPECT_EQ(scans, 1);
    EXPECT_EQ(temporaries(), QStringList());
}

// Every spelling of a folder, also through a link, relative to the working folder and with
// letters beyond ASCII, comes to the spelling the file system lists; a folder that is not there
// stays as it was given.
TEST_F(FolderSpellings, EverySpellingComesToTheListedOne)
{
    ASSERT_TRUE(QDir().mkpath(exfat.path() + QString::fromUtf8("/\u00c4rger")));
    ASSERT_TRUE(QFile::link(exfat.path() + "/OUT", dir.filePath("link")));
    const std::string listedOut = utf8(exfat.path()) + "/Out/";
    const std::string listedUmlaut = utf8(exfat.path()) + "/\u00c4rger/";
    struct Case
    {
        std::string given, listed;
    };
    const Case cases[] = {
        {utf8(exfat.path()) + "/OUT/", listedOut},
        {utf8(exfat.path()) + "/out", listedOut},
        {utf8(exfat.path()) + "/Out/", listedOut},
        {utf8(dir.filePath("link")) + "/", listedOut},
        {utf8(exfat.path()) + "/OUT/../oUT/./", listedOut},
        {utf8(exfat.path()) + "/\u00e4RGER/", listedUmlaut},
        {utf8(exfat.path()) + "/Gone/", utf8(exfat.path()) + "/Gone/"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dng_listed_folder(c.given), c.listed) << c.given;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(exfat.path() + "/OUT"));
    EXPECT_EQ(dng_listed_folder(""), listedOut);
    EXPECT_EQ(dng_listed_folder("../OUT/"), listedOut);
    QDir::setCurrent(before);
}

// A stream given another spelling of the folder names its file through the one the folder is
// listed by, as it made its temporary there, whatever road the naming takes on this file system
// and whatever is at the name: the file named is the one found through the listed spelling (a
// file system that numbers files by spelling gives the other spelling's name another inode), and
// a look at the name by the other spelling finds that one too.
TEST_F(FolderSpellings, AStreamNamesItsFileThroughTheListedSpelling)
{
    struct Case
    {
        const char *spelling;
        bool replace, oldThere;
    };
    const Case cases[] = {
        {"OUT", true, false},
        {"OUT", true, true},
        {"out", false, false},
        {"oUt", true, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string name = "IMG_" + std::to_string(++n) + "-2.dng";
        const QString listed = in("Out", name.c_str());
        if (c.oldThere)
            put(listed, "old");
        dng_file_stream stream(utf8(in(c.spelling, name.c_str())).c_str(), true, 8192, c.replace);
        stream.Put("new", 3);
        ASSERT_TRUE(stream.Commit()) << c.spelling << " " << name;
        EXPECT_TRUE(stream.IsAt(utf8(listed))) << c.spelling << " " << name << ": named through another spelling";
        EXPECT_EQ(contentOf(listed), QByteArray("new")) << c.spelling << " " << name;
        // A look at the name by the other spelling sees the file as the listed spelling has it.
        struct stat st;
        ASSERT_EQ(::lstat(utf8(listed).c_str(), &st), 0);
        EXPECT_EQ(dng_look_at(utf8(in(c.spelling, name.c_str()))).inode, uint64_t(st.st_ino)) << c.spelling << " " << name;
    }
    EXPECT_EQ(temporaries(), QStringList());
}

// What a listing of a folder found is not taken again once the folder has changed: a folder
// renamed, removed and made again under another spelling is found as it is listed now.
TEST_F(FolderSpellings, AFolderChangedUnderAnotherSpellingIsListedAgain)
{
    const QString root = exfat.path();
    const std::string base = utf8(root) + "/";
    const auto settle = [&] { return settled(root); };
    ASSERT_TRUE(settle());
    EXPECT_EQ(dng_listed_folder(base + "OUT"), base + "Out/");
    EXPECT_EQ(dng_listed_folder(base + "oUT"), base + "Out/");
    ASSERT_TRUE(QDir(root).rename("Out", "Moved"));
    ASSERT_TRUE(QDir(root).mkdir("OUT"));
    EXPECT_EQ(dng_listed_folder(base + "out"), base + "OUT/");
    ASSERT_TRUE(settle());
    EXPECT_EQ(dng_listed_folder(base + "Out"), base + "OUT/");
    ASSERT_TRUE(QDir(root).rmdir("OUT"));
    ASSERT_TRUE(QDir(root).mkdir("oUt"));
    EXPECT_EQ(dng_listed_folder(base + "OUT"), base + "oUt/");
    EXPECT_EQ(dng_listed_folder(base + "MOVED"), base + "Moved/");
}

// A folder renamed in place, which on exFAT through FUSE moves no time of its parent, is found by
// the spelling it has now, by every spelling it is asked for, and by the spelling another folder
// renamed in its place has; so is it by a stream's folder lock, which meets the lock another
// process takes through the new spelling.
TEST_F(FolderSpellings, AFolderRenamedInPlaceIsReachedByItsNewSpelling)
{
    const QString root = exfat.path();
    const std::string base = utf8(root) + "/";
    ASSERT_TRUE(QDir().mkpath(root + "/Other"));
    ASSERT_TRUE(settled(root));
    struct Case
    {
        const char *what;
        std::vector<std::pair<const char *, const char *>> renames;
        const char *listed;
    };
    const Case cases[] = {
        {"renamed in another case", {{"Out", "OUT"}}, "OUT"},
        {"renamed again", {{"OUT", "oUt"}}, "oUt"},
        {"renamed away, another renamed in", {{"oUt", "Moved"}, {"Other", "out"}}, "out"},
    };
    const char *spellings[] = {"Out", "OUT", "out", "oUT"};
    for (const char *spelling : spellings)
        ASSERT_EQ(dng_listed_folder(base + spelling), base + "Out/") << "as " << spelling;
    for (const Case &c : cases) {
        struct stat before, after;
        ASSERT_EQ(::stat(utf8(root).c_str(), &before), 0);
        for (const auto &rename : c.renames)
            ASSERT_TRUE(renameIn(root, rename.first, rename.second)) << c.what;
        ASSERT_EQ(::stat(utf8(root).c_str(), &after), 0);
        // What makes the case: the folder's times stay as they were.
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << c.what;
        for (const char *spelling : spellings)
            EXPECT_EQ(dng_listed_folder(base + spelling), base + c.listed + "/") << c.what << ", as " << spelling;
    }

    const std::string refusal = lockBesideChild(base + "OUT/IMG_1-2.dng", base + "Out/IMG_2-2.dng");
    EXPECT_NE(refusal.find("another process has held its lock"), std::string::npos)
        << "taken beside the other process's lock: " << refusal;
}

// A run writes into the folder through "Out"; then the folder is renamed "OUT" in place, during
// that run or before the next, or the card is swapped for one that holds "OUT" before the next,
// each card freshly mounted, so that exFAT shows the same times of its root for both. The run
// that writes next, through "Out" still, names its file through "OUT", where another program
// finds it.
TEST_F(FolderSpellings, TheNextWriteAfterARenameOrACardSwapGoesThroughTheNewSpelling)
{
    struct Case
    {
        const char *what;
        bool sameRun, swapped;
    };
    const Case cases[] = {
        {"renamed during the run", true, false},
        {"renamed before the next run", false, false},
        {"card swapped before the next run", false, true},
    };
    ASSERT_TRUE(settled(exfat.path()));
    for (const Case &c : cases) {
        if (c.swapped) {
            ASSERT_TRUE(exfat.remount("exfat")) << exfat.why().toStdString();
        }
        auto run = std::make_unique<dng_write_run>();
        const auto write = [&](const char *name) {
            dng_file_stream stream(utf8(in("Out", name)).c_str(), true, 8192, true, run.get());
            stream.Put(name, 11);
            EXPECT_TRUE(stream.Commit()) << c.what << " " << name;
            return stream.IsAt(utf8(exfat.path() + "/OUT/" + name));
        };
        write("IMG_1-2.dng");
        if (c.swapped) {
            run.reset();
            ASSERT_TRUE(exfat.remake("exfat")) << exfat.why().toStdString();
            ASSERT_TRUE(QDir().mkpath(exfat.path() + "/OUT"));
            ASSERT_TRUE(exfat.remount("exfat")) << exfat.why().toStdString();
        } else {
            ASSERT_TRUE(renameIn(exfat.path(), "Out", "OUT")) << c.what;
        }
        if (!c.sameRun)
            run = std::make_unique<dng_write_run>();
        EXPECT_TRUE(write("IMG_2-2.dng")) << c.what << ": named through the spelling the folder had";
        EXPECT_EQ(contentOf(exfat.path() + "/OUT/IMG_2-2.dng"), QByteArray("IMG_2-2.dng")) << c.what;
        ASSERT_TRUE(renameIn(exfat.path(), "OUT", "Out")) << c.what;
        QFile::remove(in("Out", "IMG_1-2.dng"));
        QFile::remove(in("Out", "IMG_2-2.dng"));
    }
}
