// The output stream's roads: an unnamed file where the file system has them and it can be named,
// a named temporary where not (forced here through the seams, as on FAT or without /proc), named
// without replacing by RENAME_NOREPLACE, else a second link, else a check and a rename (forced
// as on FUSE file systems); and its final step with and without replacing.

#include "child_process.h"
#include "file_system_support.h"

#include "dng_exception.h"
#include "dng_file_stream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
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
            EXPECT_TRUE(during.first().startsWith('.') && during.first().endsWith(".tmp"));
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
        QElapsedTimer waited;
        waited.start();
        while (!QFile::exists(release + ".held") && !childEnded(child, &status) && waited.elapsed() < 60000)
            QThread::msleep(5);
        ASSERT_TRUE(QFile::exists(release + ".held")) << c.stage << ": never held";
        EXPECT_FALSE(childEnded(child, &status)) << c.stage << ": went on without the release";
        EXPECT_EQ(QFile::exists(target), c.targetWhileHeld) << c.stage;
        put(release, "");
        status = waitForChild(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.stage << ": status " << status;
        EXPECT_EQ(contentOf(target), QByteArray("held")) << c.stage;
    }
}

// A temporary whose writer is gone (its lock is free) is removed when the next stream opens in its
// folder; one whose writer lives, and every name that is not a temporary's, stay.
TEST_P(DngFileStreamRoads, TheNextWriteRemovesOnlyTemporariesWhoseWriterIsGone)
{
    put(path(".0123456789ab.tmp"), "left by a killed writer");
    put(path(".0123456789cd.tmp"), "left as well");
    const QStringList notOurs{".0123456789AB.tmp", ".0123456789a.tmp", ".0123456789abc.tmp", "x0123456789ab.tmp",
                              ".0123456789ab.tmp.dng", ".0123456789ab.TMP"};
    for (const QString &name : notOurs)
        put(path(name), "not a temporary of ours");
    ASSERT_TRUE(QDir().mkpath(path(".0123456789ef.tmp")));
    put(path("target"), "the link's target");
    ASSERT_EQ(::symlink("target", utf8(path(".012345678901.tmp")).c_str()), 0);
    // Held as a live writer in another process holds it.
    put(path(".abcdefabcdef.tmp"), "a live writer's");
    const int held = ::open(utf8(path(".abcdefabcdef.tmp")).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // And a live stream of this process on the named road.
    dng_file_stream_seams &seams = dng_file_stream_test_seams();
    const bool refused = seams.refuseUnnamedFiles;
    seams.refuseUnnamedFiles = true;
    auto live = std::make_unique<dng_file_stream>(utf8(path("live.dng")).c_str(), true);
    seams.refuseUnnamedFiles = refused;
    live->Put("live", 4);
    live->Flush();
    const QString liveTemp = QFileInfo(QString::fromStdString(live->TempPath())).fileName();
    ASSERT_TRUE(isStreamTemporary(liveTemp)) << liveTemp.toStdString();

    {
        dng_file_stream stream(utf8(path("next.dng")).c_str(), true);
        stream.Put("next", 4);
        EXPECT_TRUE(stream.Commit());
    }
    QStringList expected = notOurs;
    expected << ".0123456789ef.tmp" << ".012345678901.tmp" << "target" << ".abcdefabcdef.tmp" << liveTemp << "next.dng";
    expected.sort();
    EXPECT_EQ(entriesOf(dir.path()), expected);
    EXPECT_EQ(contentOf(path(".abcdefabcdef.tmp")), QByteArray("a live writer's"));
    EXPECT_EQ(contentOf(path("target")), QByteArray("the link's target"));

    EXPECT_TRUE(live->Commit());
    live.reset();
    ::close(held);
    EXPECT_EQ(contentOf(path("live.dng")), QByteArray("live"));
    EXPECT_FALSE(QFile::exists(path(liveTemp)));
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
