// The output stream's roads: an unnamed file where the file system has them and it can be named,
// a named temporary where not (forced here through the seams, as on FAT or without /proc), named
// without replacing by RENAME_NOREPLACE, else a second link, else a check and a rename (forced
// as on FUSE file systems); and its final step with and without replacing.

#include "child_process.h"
#include "file_system_support.h"
#include "folder_scans.h"

#include "dng_exception.h"
#include "dng_file_stream.h"
#include "dng_file_stream_seams.h"
#include "dng_folder_lock.h"
#include "dng_write_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <thread>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

inline std::string utf8(const QString &path) { return path.toUtf8().toStdString(); }

void put(const QString &path, const QByteArray &content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// Writes a new file and commits it at target with alongside; what the commit threw, empty when
// nothing.
std::string commitAlongside(const QString &target, dng_commit_alongside &alongside)
{
    try {
        dng_file_stream stream(utf8(target).c_str(), true);
        stream.Put("II*\0new", 7);
        stream.CommitAs(utf8(target), nullptr, &alongside);
    } catch (const dng_exception &e) {
        return e.what();
    }
    return std::string();
}

enum class Road { Unnamed, Named, UnnamedNotNameable, NoNoReplaceRename, NoLink };

// Each case runs on every road; those that start from an unnamed file only where the file system
// has them.
class DngFileStreamRoads : public ::testing::TestWithParam<Road>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const Road road = GetParam();
        if ((road == Road::Unnamed || road == Road::UnnamedNotNameable) && !unnamedFilesIn(dir.path()))
            GTEST_SKIP() << "the temporary folder's file system has no unnamed files (O_TMPFILE)";
        dng_file_stream_seams &seams = dng_file_stream_test_seams();
        seams.refuseUnnamedFiles = road == Road::Named || road == Road::NoNoReplaceRename || road == Road::NoLink;
        seams.refuseUnnamedNaming = road == Road::UnnamedNotNameable;
        seams.refuseNoReplaceRename = road == Road::NoNoReplaceRename || road == Road::NoLink;
        seams.refuseLink = road == Road::NoLink;
    }
    void TearDown() override { dng_file_stream_test_seams() = dng_file_stream_seams(); }
    QString path(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

TEST_P(DngFileStreamRoads, NothingButTheRoadsOwnTemporaryIsSeenUntilTheCommit)
{
    std::vector<dng_write_stage> stages;
    dng_file_stream_test_seams().stageHook = [&](dng_write_stage s) { stages.push_back(s); };
    {
        dng_file_stream stream(utf8(path("a.dng")).c_str(), true, 512);
        const std::vector<uint8_t> block(5000, 7);
        stream.Put(block.data(), uint32_t(block.size()));
        // An unnamed file that could never be named is not taken.
        EXPECT_EQ(stream.IsUnnamed(), GetParam() == Road::Unnamed);
        const QStringList during = entriesOf(dir.path());
        if (GetParam() == Road::Unnamed) {
            EXPECT_EQ(during, QStringList());
            EXPECT_TRUE(stream.TempPath().empty());
        } else {
            ASSERT_EQ(during.size(), 1);
            EXPECT_EQ(path(during.first()).toStdString(), stream.TempPath());
            EXPECT_TRUE(isStreamTemporary(during.first())) << during.first().toStdString();
        }
        EXPECT_TRUE(stream.Commit());
    }
    EXPECT_EQ(entriesOf(dir.path()), QStringList{"a.dng"});
    EXPECT_EQ(contentOf(path("a.dng")), QByteArray(5000, 7));
    EXPECT_EQ(stages, (std::vector<dng_write_stage>{dng_write_stage::opened, dng_write_stage::written,
                                                   dng_write_stage::synced, dng_write_stage::named}));

    // Destroyed without a commit: nothing is left of it.
    {
        dng_file_stream stream(utf8(path("b.dng")).c_str(), true, 512);
        stream.Put("partial", 7);
        stream.Flush();
    }
    EXPECT_EQ(entriesOf(dir.path()), QStringList{"a.dng"});
}

// Without replace, a name taken while the file was written is left alone: the commit says so and
// the same file takes another name.
TEST_P(DngFileStreamRoads, ANameTakenMeanwhileIsNeverReplaced)
{
    {
        dng_file_stream stream(utf8(path("x.dng")).c_str(), true, 8192, false);
        stream.Put("new", 3);
        put(path("x.dng"), "other process");
        EXPECT_FALSE(stream.Commit());
        EXPECT_FALSE(stream.IsCommitted());
        put(path("x-(1).dng"), "another");
        EXPECT_FALSE(stream.CommitAs(utf8(path("x-(1).dng"))));
        EXPECT_TRUE(stream.CommitAs(utf8(path("x-(2).dng"))));
        EXPECT_TRUE(stream.IsCommitted());
    }
    EXPECT_EQ(contentOf(path("x.dng")), QByteArray("other process"));
    EXPECT_EQ(contentOf(path("x-(1).dng")), QByteArray("another"));
    EXPECT_EQ(contentOf(path("x-(2).dng")), QByteArray("new"));
    EXPECT_EQ(entriesOf(dir.path()), (QStringList{"x-(1).dng", "x-(2).dng", "x.dng"}));

    // A dangling symlink takes the name too.
    ASSERT_EQ(::symlink("nowhere", utf8(path("link.dng")).c_str()), 0);
    {
        dng_file_stream stream(utf8(path("link.dng")).c_str(), true, 8192, false);
        stream.Put("new", 3);
        EXPECT_FALSE(stream.Commit());
    }
    EXPECT_EQ(QFile::symLinkTarget(path("link.dng")), path("nowhere"));
    EXPECT_EQ(entriesOf(dir.path()).size(), 4);
}

// A close of the output file that fails: once the unnamed file is synced and named, the file is
// whole at its name, the commit stands and says what failed; a named temporary, closed before
// its naming, fails with the reason and leaves nothing.
TEST_P(DngFileStreamRoads, ACloseThatFailsAfterTheNamingLosesNothing)
{
    dng_file_stream_test_seams().refuseOutputClose = true;
    const bool namedAsUnnamed = GetParam() == Road::Unnamed;
    std::string failure;
    {
        dng_file_stream stream(utf8(path("c.dng")).c_str(), true, 512);
        const std::vector<uint8_t> block(5000, 9);
        stream.Put(block.data(), uint32_t(block.size()));
        try {
            EXPECT_TRUE(stream.Commit());
            EXPECT_TRUE(stream.IsCommitted());
            EXPECT_EQ(stream.Note(), std::string("Cannot close file: ") + std::strerror(EIO));
        } catch (const dng_exception &e) {
            failure = e.what();
        }
    }
    if (namedAsUnnamed) {
        EXPECT_EQ(failure, "");
        EXPECT_EQ(entriesOf(dir.path()), QStringList{"c.dng"});
        EXPECT_EQ(contentOf(path("c.dng")), QByteArray(5000, 9));
    } else {
        EXPECT_NE(failure.find(std::string("Cannot close file: ") + std::strerror(EIO)), std::string::npos) << failure;
        EXPECT_EQ(entriesOf(dir.path()), QStringList());
    }
}

// With replace, the file there when the new one is complete is replaced at once, keeping its mode.
TEST_P(DngFileStreamRoads, ReplaceTakesTheNameWhateverIsThere)
{
    put(path("r.dng"), "old");
    const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(path("r.dng"), mode));
    {
        dng_file_stream stream(utf8(path("r.dng")).c_str(), true);
        stream.Put("new", 3);
        put(path("late.dng"), "taken meanwhile");
        EXPECT_TRUE(stream.Commit());
    }
    {
        dng_file_stream stream(utf8(path("fresh.dng")).c_str(), true);
        stream.Put("fresh", 5);
        put(path("fresh.dng"), "taken meanwhile");
        EXPECT_TRUE(stream.Commit());
    }
    EXPECT_EQ(contentOf(path("r.dng")), QByteArray("new"));
    EXPECT_EQ(QFileInfo(path("r.dng")).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), mode);
    EXPECT_EQ(contentOf(path("fresh.dng")), QByteArray("fresh"));
    EXPECT_EQ(entriesOf(dir.path()), (QStringList{"fresh.dng", "late.dng", "r.dng"}));
}

// With a naming alongside, the file replaced waits beside its name as NAME.old.dng, which the
// clean-up of any other stream opened in the folder never takes, until the other naming is done:
// then it goes; when that naming fails, it is back at its name and the new file is gone. Where the
// exchange of two names is refused, it is replaced at once, and the commit says so.
TEST_P(DngFileStreamRoads, AFileReplacedWaitsAsideForTheNamingAlongside)
{
    const QByteArray old("II*\0\x08\0\0\0old pair", 16), fresh("II*\0new", 7);
    struct Case
    {
        const char *what;
        bool oldThere, exchangeRefused, alongsideFails;
        QByteArray after; // at the target afterwards; empty: nothing
        bool forGood; // replaced without being kept aside
    };
    const Case cases[] = {
        {"the other named", true, false, false, fresh, false},
        {"the other not named", true, false, true, old, false},
        {"nothing there, the other not named", false, false, true, QByteArray(), false},
        {"no exchange, the other named", true, true, false, fresh, true},
        {"no exchange, the other not named", true, true, true, QByteArray(), true},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString target = path(QStringLiteral("r-%1.dng").arg(++n));
        struct stat before = {};
        if (c.oldThere) {
            put(target, old);
            ASSERT_EQ(::stat(utf8(target).c_str(), &before), 0);
        }
        const QStringList others = entriesOf(dir.path());
        dng_file_stream_test_seams().refuseExchange = c.exchangeRefused;
        dng_commit_alongside alongside;
        QStringList during;
        QByteArray asideDuring;
        alongside.name = [&] {
            {
                dng_file_stream cleaner(utf8(path("cleaner.dng")).c_str(), true);
            }
            during = entriesOf(dir.path());
            for (const QString &name : during) {
                if (name == QFileInfo(target).completeBaseName() + ".old.dng")
                    asideDuring = contentOf(path(name));
                EXPECT_FALSE(isStreamTemporary(name) && contentOf(path(name)) == old)
                    << c.what << ": the file replaced at a temporary's name";
            }
            if (c.alongsideFails)
                ThrowDngError(dng_error_write_file, "the other name is refused");
        };
        bool threw = false;
        {
            dng_file_stream stream(utf8(target).c_str(), true);
            stream.Put(fresh.constData(), uint32_t(fresh.size()));
            try {
                EXPECT_TRUE(stream.CommitAs(utf8(target), nullptr, &alongside)) << c.what;
            } catch (const dng_exception &e) {
                threw = true;
                EXPECT_STREQ(e.what(), "the other name is refused") << c.what;
            }
        }
        dng_file_stream_test_seams().refuseExchange = false;
        EXPECT_EQ(threw, c.alongsideFails) << c.what;
        EXPECT_EQ(alongside.replacedForGood, c.forGood) << c.what;
        const bool keptAside = c.oldThere && !c.exchangeRefused;
        EXPECT_EQ(asideDuring, keptAside ? old : QByteArray()) << c.what << ": " << during.join(' ').toStdString();
        EXPECT_EQ(during.size(), others.size() + (c.oldThere ? 0 : 1) + (keptAside ? 1 : 0))
            << c.what << ": " << during.join(' ').toStdString();
        QStringList expected = others;
        expected.removeAll(QFileInfo(target).fileName());
        if (!c.after.isEmpty())
            expected << QFileInfo(target).fileName();
        expected.sort();
        EXPECT_EQ(entriesOf(dir.path()), expected) << c.what;
        EXPECT_EQ(contentOf(target), c.after) << c.what;
        if (c.after == old) {
            struct stat now;
            ASSERT_EQ(::stat(utf8(target).c_str(), &now), 0);
            EXPECT_EQ(now.st_ino, before.st_ino) << c.what << ": the very file put back";
        }
    }
}

// A naming alongside whose stream cannot hold what its naming needs (here the folder its path
// leads to, which is gone; as well a descriptor, where the process has none left) is found out
// before anything is named: the commit fails with the reason, the file at the target stays, the
// very file, with nothing beside it; so too where the exchange is refused and the file would be
// replaced for good at once.
TEST_P(DngFileStreamRoads, ANamingAlongsideThatCannotBeReadiedNamesNothing)
{
    const QByteArray old("II*\0\x08\0\0\0old pair", 16);
    int n = 0;
    for (const bool exchangeRefused : {false, true}) {
        const char *what = exchangeRefused ? "no exchange" : "exchange";
        const QString target = path(QStringLiteral("x-%1.dng").arg(++n));
        put(target, old);
        struct stat before;
        ASSERT_EQ(::stat(utf8(target).c_str(), &before), 0);
        dng_file_stream other(utf8(path("other.dng")).c_str(), true);
        other.Put("II*\0new", 7);
        const QStringList entries = entriesOf(dir.path());
        dng_file_stream_test_seams().refuseExchange = exchangeRefused;
        const std::string otherPath = utf8(path("gone/other.dng"));
        bool named = false;
        dng_commit_alongside alongside;
        alongside.ready = [&] { other.ReadyToName(otherPath); };
        alongside.name = [&] { named = true; };
        const std::string error = commitAlongside(target, alongside);
        dng_file_stream_test_seams().refuseExchange = false;
        EXPECT_EQ(error, "Cannot give the file its name " + otherPath + ": " + std::strerror(ENOENT)) << what;
        EXPECT_FALSE(named) << what;
        EXPECT_FALSE(alongside.replacedForGood) << what;
        EXPECT_EQ(entriesOf(dir.path()), entries) << what;
        EXPECT_EQ(contentOf(target), old) << what;
        struct stat now;
        ASSERT_EQ(::stat(utf8(target).c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, before.st_ino) << what << ": the very file";
    }
}

TEST_P(DngFileStreamRoads, AFolderGoneBeforeTheCommitFailsAndLeavesNothing)
{
    const QString sub = path("sub");
    ASSERT_TRUE(QDir().mkpath(sub));
    try {
        dng_file_stream stream(utf8(sub + "/m.dng").c_str(), true, 8192, false);
        stream.Put("new", 3);
        ASSERT_TRUE(QDir().rename(sub, path("moved")));
        stream.Commit();
        ADD_FAILURE() << "named in a folder that has gone";
    } catch (const dng_exception &e) {
        EXPECT_EQ(e.ErrorCode(), dng_error_write_file);
    }
    EXPECT_EQ(entriesOf(path("moved")), QStringList());
}

// A device put at the target after the stream opened, once the file is complete, is never
// replaced: a stream that replaces refuses it and leaves nothing of its own, one that does not
// finds the name taken.
TEST_P(DngFileStreamRoads, ADeviceThatAppearsAtTheTargetIsNeverReplaced)
{
    struct Case
    {
        const char *what;
        bool replace;
        bool fileAtOpen; // a file, replaced by the device, was at the target when the stream opened
    };
    const Case cases[] = {
        {"replacing, nothing there at the open", true, false},
        {"replacing, a file there at the open", true, true},
        {"not replacing", false, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString target = path(QStringLiteral("device-%1.dng").arg(++n));
        if (c.fileAtOpen)
            put(target, "old");
        bool made = false, refused = false;
        dng_file_stream_test_seams().stageHook = [&](dng_write_stage stage) {
            if (stage != dng_write_stage::synced)
                return;
            ::unlink(utf8(target).c_str());
            made = ::mknod(utf8(target).c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
        };
        std::string error;
        try {
            dng_file_stream stream(utf8(target).c_str(), true, 8192, c.replace);
            stream.Put("new", 3);
            refused = !stream.Commit();
        } catch (const dng_exception &e) {
            EXPECT_EQ(e.ErrorCode(), dng_error_write_file) << c.what;
            error = e.what();
        }
        dng_file_stream_test_seams().stageHook = nullptr;
        if (!made)
            GTEST_SKIP() << "mknod is not allowed here";
        struct stat st;
        ASSERT_EQ(::lstat(utf8(target).c_str(), &st), 0) << c.what;
        EXPECT_TRUE(S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3)) << c.what << ": the node was replaced";
        if (c.replace)
            EXPECT_NE(error.find("it is a device"), std::string::npos) << c.what << ": " << error;
        else
            EXPECT_TRUE(refused && error.empty()) << c.what << ": " << error;
        EXPECT_EQ(entriesOf(dir.path()).size(), n) << c.what << ": a temporary is left";
    }
}

// A stream that cannot hold its output file open beside the descriptor it writes through (no
// second descriptor to be had) fails at its open with the reason, before anything is named:
// nothing of it is left, and what was at the target stays, a device as a file.
TEST_P(DngFileStreamRoads, AStreamThatCannotHoldItsFileFailsAtItsOpen)
{
    struct Case
    {
        const char *what;
        bool replace;
        const char *there; // the content of a file at the target; null: nothing
        bool device;       // a device at the target
    };
    const Case cases[] = {
        {"nothing there", true, nullptr, false},
        {"a file there, replacing", true, "old", false},
        {"a file there, not replacing", false, "old", false},
        {"a device there", true, nullptr, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString target = path(QStringLiteral("held-%1.dng").arg(++n));
        if (c.there)
            put(target, c.there);
        if (c.device && ::mknod(utf8(target).c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            std::cout << "no device case: mknod is not allowed here\n";
            continue;
        }
        const QStringList before = entriesOf(dir.path());
        dng_file_stream_test_seams().refuseDuplicate = true;
        int code = 0;
        std::string error;
        try {
            dng_file_stream stream(utf8(target).c_str(), true, 8192, c.replace);
            stream.Put("new", 3);
            stream.Commit();
        } catch (const dng_exception &e) {
            code = e.ErrorCode();
            error = e.what();
        }
        dng_file_stream_test_seams().refuseDuplicate = false;
        EXPECT_EQ(code, dng_error_open_file) << c.what << ": " << error;
        EXPECT_NE(error.find(std::strerror(EMFILE)), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(entriesOf(dir.path()), before) << c.what;
        if (c.there) {
            EXPECT_EQ(contentOf(target), QByteArray(c.there)) << c.what;
        }
    }
}

// A file replaced with a naming alongside waits aside only locked against clean-ups. While
// another process holds its lock, the commit refuses with the reason before anything is named
// and the file stays, with nothing of the stream's beside it; were it set aside unlocked, the
// clean-up of a stream opened once that lock is let go would take it.
TEST_P(DngFileStreamRoads, AFileThatCannotBeLockedAsideIsNotReplaced)
{
    const QByteArray old("II*\0\x08\0\0\0old pair", 16);
    const QString target = path("kept.dng");
    put(target, old);
    const QStringList before = entriesOf(dir.path());
    // Another process's lock: one of an open file of its own.
    int other = ::open(utf8(target).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    bool named = false;
    dng_commit_alongside alongside;
    alongside.name = [&] {
        named = true;
        ::close(other);
        other = -1;
        {
            dng_file_stream cleaner(utf8(path("cleaner.dng")).c_str(), true);
        }
        ThrowDngError(dng_error_write_file, "the other name is refused");
    };
    const std::string error = commitAlongside(target, alongside);
    if (other >= 0)
        ::close(other);
    EXPECT_FALSE(named) << "named with the file replaced set aside unlocked";
    EXPECT_NE(error.find("another process holds its lock"), std::string::npos) << error;
    EXPECT_FALSE(alongside.replacedForGood);
    EXPECT_EQ(contentOf(target), old);
    EXPECT_EQ(entriesOf(dir.path()), before);
}

// The child's side of the hold test: one stream written and committed at HOLD_TARGET.
TEST(DngFileStreamChild, Write)
{
    const char *target = std::getenv("HOLD_TARGET");
    if (!target)
        GTEST_SKIP() << "run as a child by DngFileStream.WriteHoldStopsTheStreamUntilReleased";
    dng_file_stream stream(target, true);
    stream.Put("held", 4);
    EXPECT_TRUE(stream.Commit());
}

// OMBRELIX_TEST_WRITE_HOLD stops the Nth stream at its stage, announced by PATH.held, until PATH
// exists; the file is where that stage has it while the stream waits.
TEST(DngFileStream, WriteHoldStopsTheStreamUntilReleased)
{
    struct Case
    {
        const char *stage;
        bool targetWhileHeld;
    };
    for (const Case &c : {Case{"opened", false}, Case{"synced", false}, Case{"named", true}}) {
        QTemporaryDir dir;
        const QString target = dir.filePath("held.dng");
        const QString release = dir.filePath("release");
        const pid_t child = startChild("DngFileStreamChild.Write",
                                       {"HOLD_TARGET=" + utf8(target),
                                        "OMBRELIX_TEST_WRITE_HOLD=" + std::string(c.stage) + "/1:" + utf8(release)});
        int status = 0;
        waitUntil([&] { return QFile::exists(release + ".held") || childEnded(child, &status); }, 60000);
        ASSERT_TRUE(QFile::exists(release + ".held")) << c.stage << ": never held";
        EXPECT_FALSE(childEnded(child, &status)) << c.stage << ": went on without the release";
        EXPECT_EQ(QFile::exists(target), c.targetWhileHeld) << c.stage;
        put(release, "");
        status = waitForChild(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.stage << ": status " << status;
        EXPECT_EQ(contentOf(target), QByteArray("held")) << c.stage;
    }
}

// A temporary whose writer is gone (its lock is free) and that starts as ours (empty, or a TIFF
// header in either byte order) is removed when the next stream opens in its folder; one whose
// writer lives, one of our name with other content, and every other name stay, the older
// ".<12 hex digits>.tmp" too, a name other programs and users take.
TEST_P(DngFileStreamRoads, TheNextWriteRemovesOnlyTemporariesWhoseWriterIsGone)
{
    const QStringList abandoned{".ombrelix-0123456789ab.tmp", ".ombrelix-0123456789cd.tmp",
                                ".ombrelix-012345678901.tmp"};
    put(path(abandoned[0]), QByteArray("II*\0\x08\0\0\0left by a killed writer", 29));
    put(path(abandoned[1]), QByteArray("MM\0*\0\0\0\x08left as well", 19));
    put(path(abandoned[2]), "");
    const std::vector<std::pair<QString, QByteArray>> notOurs{
        {".0123456789ab.tmp", QByteArray("a user's own file", 17)},
        {".0123456789cd.tmp", QByteArray("II*\0an older version's", 23)},
        {".ombrelix-0123456789ef.tmp", QByteArray("a user's notes", 14)},
        {".ombrelix-abcdef012345.tmp", QByteArray("II*", 3)},
        {".ombrelix-0123456789AB.tmp", QByteArray()},
        {".ombrelix-0123456789a.tmp", QByteArray()},
        {".ombrelix-0123456789abc.tmp", QByteArray()},
        {"x.ombrelix-0123456789ab.tmp", QByteArray()},
        {".ombrelix-0123456789ab.tmp.dng", QByteArray()},
        {".ombrelix-0123456789ab.TMP", QByteArray()},
        {"ombrelix-0123456789ab.tmp", QByteArray()},
    };
    for (const auto &file : notOurs)
        put(path(file.first), file.second);
    ASSERT_TRUE(QDir().mkpath(path(".ombrelix-012345678902.tmp")));
    put(path("target"), "");
    ASSERT_EQ(::symlink("target", utf8(path(".ombrelix-012345678903.tmp")).c_str()), 0);
    // Held as a live writer in another process holds it.
    put(path(".ombrelix-abcdefabcdef.tmp"), "");
    const int held = ::open(utf8(path(".ombrelix-abcdefabcdef.tmp")).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // And a live stream of this process on the named road.
    dng_file_stream_seams &seams = dng_file_stream_test_seams();
    const bool refused = seams.refuseUnnamedFiles;
    seams.refuseUnnamedFiles = true;
    auto live = std::make_unique<dng_file_stream>(utf8(path("live.dng")).c_str(), true);
    seams.refuseUnnamedFiles = refused;
    live->Put("II*\0live", 8);
    live->Flush();
    const QString liveTemp = QFileInfo(QString::fromStdString(live->TempPath())).fileName();
    ASSERT_TRUE(isStreamTemporary(liveTemp)) << liveTemp.toStdString();

    {
        dng_file_stream stream(utf8(path("next.dng")).c_str(), true);
        stream.Put("next", 4);
        EXPECT_TRUE(stream.Commit());
    }
    QStringList expected{".ombrelix-012345678902.tmp", ".ombrelix-012345678903.tmp", "target",
                         ".ombrelix-abcdefabcdef.tmp", liveTemp, "next.dng"};
    for (const auto &file : notOurs)
        expected << file.first;
    expected.sort();
    EXPECT_EQ(entriesOf(dir.path()), expected);
    for (const auto &file : notOurs)
        EXPECT_EQ(contentOf(path(file.first)), file.second) << file.first.toStdString();

    EXPECT_TRUE(live->Commit());
    live.reset();
    ::close(held);
    EXPECT_EQ(contentOf(path("live.dng")), QByteArray("II*\0live", 8));
    EXPECT_FALSE(QFile::exists(path(liveTemp)));
}

void writeStream(const QString &path, dng_write_run *run = nullptr)
{
    dng_file_stream stream(utf8(path).c_str(), true, 8192, true, run);
    stream.Put("II*\0", 4);
    EXPECT_TRUE(stream.Commit()) << path.toStdString();
}

// In a run, a folder is read for abandoned temporaries at the run's first write into it, however
// it is spelled and from however many threads; a leftover found later waits for the next run.
// Outside a run every stream cleans its folder.
TEST(DngFileStream, AFolderIsCleanedOncePerRunAtItsFirstWrite)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a"), b = dir.filePath("b");
    ASSERT_TRUE(QDir().mkpath(a) && QDir().mkpath(b));
    ASSERT_EQ(::symlink("b", utf8(dir.filePath("to-b")).c_str()), 0);
    const QString leftover = ".ombrelix-0123456789ab.tmp";
    FolderScans scans;

    writeStream(a + "/outside-1.dng");
    writeStream(a + "/outside-2.dng");
    EXPECT_EQ(scans.of(a), 2);

    scans.clear();
    {
        dng_write_run run;
        std::vector<std::thread> writers;
        for (int i = 0; i < 8; ++i)
            writers.emplace_back([&, i] { writeStream(a + QStringLiteral("/run-%1.dng").arg(i), &run); });
        for (std::thread &t : writers)
            t.join();
        put(a + "/" + leftover, "");
        writeStream(b + "/1.dng", &run);
        writeStream(dir.filePath("to-b") + "/2.dng", &run);
        writeStream(dir.filePath("a/../b/3.dng"), &run);
        writeStream(a + "/late.dng", &run);
        EXPECT_EQ(scans.of(a), 1);
        EXPECT_EQ(scans.of(b), 1);
        EXPECT_TRUE(QFile::exists(a + "/" + leftover));
    }
    dng_write_run next;
    writeStream(a + "/next.dng", &next);
    EXPECT_EQ(scans.of(a), 2);
    EXPECT_FALSE(QFile::exists(a + "/" + leftover));
}

// A clean-up inside a named temporary's first moment, between its creation and its lock, takes
// the empty file; its writer sees its name gone and writes under another.
TEST(DngFileStream, ATemporaryTakenBeforeItsLockIsLeftForAnother)
{
    QTemporaryDir dir;
    dng_file_stream_seams &seams = dng_file_stream_test_seams();
    seams.refuseUnnamedFiles = true;
    std::vector<std::string> created;
    bool takenInTheWindow = false;
    seams.tempHook = [&](dng_temp_step step, const std::string &name) {
        if (step != dng_temp_step::created)
            return;
        created.push_back(name);
        if (created.size() != 1)
            return;
        // Another writer's stream opened in the folder cleans it now.
        { dng_file_stream other(utf8(dir.filePath("other.dng")).c_str(), true); }
        takenInTheWindow = !QFile::exists(dir.filePath(QString::fromStdString(name)));
    };
    try {
        dng_file_stream stream(utf8(dir.filePath("a.dng")).c_str(), true);
        stream.Put("II*\0written", 11);
        EXPECT_TRUE(stream.Commit());
    } catch (const dng_exception &e) {
        ADD_FAILURE() << "the write failed: " << e.what();
    }
    dng_file_stream_test_seams() = dng_file_stream_seams();
    EXPECT_TRUE(takenInTheWindow);
    EXPECT_GE(created.size(), 3u); // the first, the other stream's, the second
    EXPECT_EQ(contentOf(dir.filePath("a.dng")), QByteArray("II*\0written", 11));
    EXPECT_EQ(entriesOf(dir.path()), QStringList{"a.dng"});
}

// A clean-up that opened an abandoned temporary and is about to lock it: meanwhile another
// clean-up removes that file and a live writer takes the free name. The live writer's file stays.
TEST(DngFileStream, ACleanUpLeavesAFileThatTookItsCandidatesName)
{
    QTemporaryDir dir;
    const QString name = ".ombrelix-0123456789ab.tmp";
    put(dir.filePath(name), QByteArray("II*\0abandoned", 13));
    int liveFd = -1;
    int windows = 0;
    dng_file_stream_test_seams().tempHook = [&](dng_temp_step step, const std::string &candidate) {
        if (step != dng_temp_step::candidateLock || QString::fromStdString(candidate) != name || windows++ != 0)
            return;
        { dng_file_stream other(utf8(dir.filePath("other.dng")).c_str(), true); }
        ASSERT_FALSE(QFile::exists(dir.filePath(name))) << "the other clean-up left the abandoned file";
        put(dir.filePath(name), QByteArray("II*\0live", 8));
        liveFd = ::open(utf8(dir.filePath(name)).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(liveFd, LOCK_EX | LOCK_NB), 0);
    };
    writeStream(dir.filePath("next.dng"));
    dng_file_stream_test_seams().tempHook = nullptr;
    EXPECT_EQ(windows, 2);
    EXPECT_EQ(contentOf(dir.filePath(name)), QByteArray("II*\0live", 8));
    EXPECT_EQ(entriesOf(dir.path()), (QStringList{name, "next.dng"}));
    if (liveFd >= 0)
        ::close(liveFd);
}

INSTANTIATE_TEST_SUITE_P(Roads, DngFileStreamRoads,
                         ::testing::Values(Road::Unnamed, Road::Named, Road::UnnamedNotNameable, Road::NoNoReplaceRename,
                                           Road::NoLink),
                         [](const ::testing::TestParamInfo<Road> &info) {
                             switch (info.param) {
                             case Road::Unnamed: return "Unnamed";
                             case Road::Named: return "NamedTemporary";
                             case Road::UnnamedNotNameable: return "NoProcNoEmptyPathLink";
                             case Road::NoNoReplaceRename: return "NoRenameNoReplace";
                             case Road::NoLink: return "NoRenameNoReplaceNoLink";
                             }
                             return "";
                         });

} // namespace

// A thread that holds a folder's lock and takes it again, itself or through a commit on the last
// naming road that is not handed the lock, is refused with the reason instead of waiting for
// itself; the commit leaves nothing, and the lock held still names under it.
TEST(DngFileStream, AThreadNeverTakesAFolderLockItHolds)
{
    QTemporaryDir dir;
    dng_file_stream_seams &seams = dng_file_stream_test_seams();
    seams.refuseUnnamedFiles = seams.refuseNoReplaceRename = seams.refuseLink = true;
    // A take that waits for its own thread would never end: it ends the test instead.
    const std::thread::id self = std::this_thread::get_id();
    seams.folderLockWaiting = [self] {
        if (std::this_thread::get_id() == self)
            throw std::logic_error("the thread waits for its own folder lock");
    };
    const QString target = dir.filePath("a.dng");
    struct Case
    {
        const char *what;
        std::function<void()> take;
    };
    const Case cases[] = {
        {"a second lock, by another file's name", [&] { dng_folder_lock again(utf8(dir.filePath("b.dng"))); }},
        {"a commit not handed the lock",
         [&] {
             dng_file_stream stream(utf8(target).c_str(), true, 8192, false);
             stream.Put("new", 3);
             stream.Commit();
         }},
    };
    {
        dng_folder_lock held(utf8(target));
        for (const Case &c : cases) {
            try {
                c.take();
                ADD_FAILURE() << c.what << ": taken";
            } catch (const dng_exception &e) {
                EXPECT_NE(std::string(e.what()).find("this thread holds its lock already"), std::string::npos)
                    << c.what << ": " << e.what();
            } catch (const std::logic_error &e) {
                ADD_FAILURE() << c.what << ": " << e.what();
            }
            EXPECT_EQ(entriesOf(dir.path()), QStringList()) << c.what;
        }
        dng_file_stream stream(utf8(target).c_str(), true, 8192, false);
        stream.Put("new", 3);
        EXPECT_TRUE(stream.CommitAs(utf8(target), &held));
    }
    // Let go, the lock is the thread's to take again.
    EXPECT_NO_THROW({ dng_folder_lock again(utf8(target)); });
    seams = dng_file_stream_seams();
    EXPECT_EQ(entriesOf(dir.path()), QStringList{"a.dng"});
    EXPECT_EQ(contentOf(target), QByteArray("new"));
}

// A folder lock that cannot open its folder (no descriptor to be had) refuses with the reason
// instead of locking nothing, taken by itself or by a commit on the last naming road; the commit
// leaves nothing, and the lock can be taken once the folder can be opened.
TEST(DngFileStream, AFolderLockThatCannotOpenItsFolderRefusesWithTheReason)
{
    QTemporaryDir dir;
    dng_file_stream_seams &seams = dng_file_stream_test_seams();
    seams.refuseUnnamedFiles = seams.refuseNoReplaceRename = seams.refuseLink = true;
    const QString target = dir.filePath("a.dng");
    struct Case
    {
        const char *what;
        std::function<void()> take;
    };
    const Case cases[] = {
        {"a lock", [&] { dng_folder_lock lock(utf8(target)); }},
        {"a commit on the last naming road",
         [&] {
             dng_file_stream stream(utf8(target).c_str(), true, 8192, false);
             stream.Put("new", 3);
             stream.Commit();
         }},
    };
    for (const Case &c : cases) {
        seams.refuseFolderOpen = true;
        std::string error;
        try {
            c.take();
        } catch (const dng_exception &e) {
            error = e.what();
        }
        seams.refuseFolderOpen = false;
        EXPECT_NE(error.find("Cannot lock the folder"), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(std::strerror(EMFILE)), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(entriesOf(dir.path()), QStringList()) << c.what;
    }
    seams = dng_file_stream_seams();
    EXPECT_NO_THROW({ dng_folder_lock again(utf8(target)); });
}

// A link at the target is never written through nor replaced: a stream that replaces refuses it
// at its open, one that does not finds the name taken. A device at the target is written in place.
TEST(DngFileStream, ALinkAtTheTargetIsNeverWrittenThrough)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("file.dng");
    put(file, "old");
    const QString device = dir.filePath("device.dng");
    const bool haveDevice = ::mknod(utf8(device).c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    struct Case
    {
        const char *what;
        QString to; // what the link names
    };
    std::vector<Case> cases{{"a link to a file", file}, {"a dangling link", dir.filePath("nowhere")}};
    if (haveDevice)
        cases.push_back({"a link to a device", device});
    int n = 0;
    for (const Case &c : cases) {
        const QString link = dir.filePath(QStringLiteral("link-%1.dng").arg(++n));
        ASSERT_TRUE(QFile::link(c.to, link)) << c.what;
        try {
            dng_file_stream stream(utf8(link).c_str(), true);
            stream.Put("new", 3);
            stream.Commit();
            ADD_FAILURE() << c.what << ": written";
        } catch (const dng_exception &e) {
            EXPECT_EQ(e.ErrorCode(), dng_error_open_file) << c.what;
        }
        {
            dng_file_stream stream(utf8(link).c_str(), true, 8192, false);
            stream.Put("new", 3);
            EXPECT_FALSE(stream.Commit()) << c.what;
        }
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), c.to) << c.what;
    }
    EXPECT_EQ(contentOf(file), QByteArray("old"));
    if (haveDevice) {
        dng_file_stream stream(utf8(device).c_str(), true);
        stream.Put("new", 3);
        EXPECT_TRUE(stream.Commit());
        struct stat st;
        EXPECT_TRUE(::lstat(utf8(device).c_str(), &st) == 0 && S_ISCHR(st.st_mode));
    } else {
        std::cout << "no device case: mknod is not allowed here\n";
    }
}
