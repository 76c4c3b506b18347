// Under "Overwrite" beside another shot's pair, DNG #1 is named only together with DNG #2, which
// replaces the other shot's: whatever fails on the way (a full disk, a naming, the put-back, the
// file kept aside, a descriptor), no pair of two shots is left and no old DNG is lost.

#include "pairs_support.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

using namespace pairs;
using namespace shots;

namespace {

// A naming hook for a pair's job under "Overwrite" beside another shot's pair: at the first naming
// call once the new DNG #2 is at second, DNG #1's, another program puts a file of its own (bytes)
// at second, and the call fails; put tells that it came.
std::function<void(dng_naming_call)> strangerAtSecond(const QString &second, const QByteArray &secondBefore,
                                                      const QByteArray &bytes, std::atomic<bool> &put)
{
    return [second, secondBefore, bytes, &put](dng_naming_call) {
        if (put || contentOf(second) == secondBefore)
            return;
        put = true;
        const QString made = QFileInfo(second).path() + "/stranger";
        ASSERT_TRUE(writeBytes(made, std::vector<uint8_t>(bytes.begin(), bytes.end())));
        ASSERT_EQ(::rename(QFile::encodeName(made).constData(), QFile::encodeName(second).constData()), 0);
        ThrowDngError(dng_error_write_file, "Cannot replace file: Input/output error");
    };
}

// The sources of a job under "Overwrite" and of the other shot's pair it meets, and a next run's
// source, of other names.
struct OverwriteSources
{
    QString source, other, next;
};

OverwriteSources overwriteSources(const QTemporaryDir &dir)
{
    OverwriteSources s{writeShot(dir.filePath("card1/IMG_0001.CR2"), shotA()),
                       writeShot(dir.filePath("card2/IMG_0001.CR2"), shotB()), dir.filePath("card1/IMG_0002.CR2")};
    EXPECT_TRUE(QFile::copy(s.source, s.next));
    return s;
}

} // namespace

// A look at a DNG's path that fails (an I/O error, no permission, no descriptor left) tells
// nothing of what is there: the DNG that needed it is not written, reported as a write that
// failed (code 19, with that DNG's name) with the reason in the debug log, and never as a file
// that already exists, which it need not be. What stood in the folder stays as it was.
TEST(DngPairs, AFailedLookIsAnErrorWithItsReasonAndNoFileThatExists)
{
    if (!oracle::haveTool("exiftool"))
        GTEST_SKIP() << "exiftool is needed";
    QTemporaryDir dir;
    const QString source = writeShot(dir.filePath("card1/IMG_0001.CR2"), shotA());
    const QString other = writeShot(dir.filePath("card2/IMG_0001.CR2"), shotB());
    struct Case
    {
        const char *what;
        quint32 policy;
        QString pairOf;       // whose pair is in the folder first; empty: none
        const char *failing;  // the name every look at fails
        int afterSynced;      // once this many DNGs of the job are complete
        int error;
        std::vector<int> codes;
        const char *notWritten; // the name code 19 carries
    };
    const char *first = "IMG_0001-1.dng", *second = "IMG_0001-2.dng";
    const Case cases[] = {
        {"overwrite, no pair, DNG #2's path at the start", CR2_OptOverwrite, QString(), second, 0, EIO, {1, 19}, second},
        {"overwrite, another shot's pair, DNG #1's path at the start", CR2_OptOverwrite, other, first, 0, EACCES,
         {1, 19}, first},
        {"skip, no pair, DNG #2's path before DNG #1 is decoded", CR2_OptSkipExisting, QString(), second, 0, EMFILE,
         {1, 2, 19}, first},
        {"no policy, no pair, DNG #2's path before DNG #1 is decoded", 0, QString(), second, 0, EIO, {1, 2, 19}, first},
        {"skip, no pair, DNG #2's path as DNG #1 is named", CR2_OptSkipExisting, QString(), second, 1, EIO,
         {1, 2, 3, 4, 7, 19}, first},
        {"skip, no pair, DNG #1's path as DNG #2 is named", CR2_OptSkipExisting, QString(), first, 2, EMFILE,
         {1, 2, 3, 4, 7, 9, 5, 6, 8, 19}, second},
        {"overwrite, another shot's pair, DNG #1's path as DNG #2 is named", CR2_OptOverwrite, other, first, 2, EIO,
         {1, 12, 2, 3, 4, 7, 5, 6, 12, 8, 19, 19}, second},
    };
    dng_file_stream_seams &seams = dng_file_stream_test_seams();
    int run = 0;
    for (const Case &c : cases) {
        const CaseFolder f = caseFolder(dir, ++run);
        if (!c.pairOf.isEmpty()) {
            ASSERT_TRUE(pairWritten(c.pairOf, f.out)) << c.what;
        }
        const QString firstBefore = stateOf(f.first), secondBefore = stateOf(f.second);

        std::atomic<int> synced{0};
        std::atomic<bool> failed{false};
        seams.stageHook = [&](dng_write_stage stage) {
            if (stage == dng_write_stage::synced)
                ++synced;
        };
        seams.lookRefusal = [&](const std::string &name) {
            if (name != c.failing || synced < c.afterSynced)
                return 0;
            failed = true;
            return c.error;
        };
        QString log;
        const RunResult r = convertLogged({pairJob(source, f.out, c.policy, 0)}, log);
        seams = dng_file_stream_seams();

        ASSERT_EQ(r.finished, 1) << c.what;
        EXPECT_TRUE(failed) << c.what;
        EXPECT_EQ(r.codes.at(0), c.codes) << c.what << "\n" << log.toStdString();
        EXPECT_EQ(r.texts.at(0).back(), QString(c.notWritten)) << c.what;
        const QString reason = QStringLiteral("is not known: it cannot be looked at: ") + std::strerror(c.error);
        EXPECT_TRUE(log.contains(reason)) << c.what << ": " << log.toStdString();
        if (!c.pairOf.isEmpty()) {
            EXPECT_EQ(stateOf(f.first), firstBefore) << c.what << ": DNG #1 left as it was";
            EXPECT_EQ(stateOf(f.second), secondBefore) << c.what << ": DNG #2 left as it was";
        }
        const QStringList left = entriesOf(f.out);
        EXPECT_EQ(left.filter(QRegularExpression(QStringLiteral("^\\."))), QStringList()) << c.what << ": a temporary left";
        EXPECT_TRUE(pairsOfOneShot(shotsIn(f.out))) << c.what << ": " << listed(shotsIn(f.out));
    }
}

// Under "Overwrite" the disk fills up while DNG #2 is written (a small tmpfs, filled when DNG #2's
// file is opened). Beside another shot's pair, DNG #1 is named only together with DNG #2: the old
// pair stays as it was, and both DNGs are reported not written, DNG #1 first; so too when the look
// at DNG #2's path just before DNG #1's naming fails (EIO), which tells nothing of what is there.
// Beside this shot's pair, or none, the new DNG #1 stands as written. With room enough, the pair
// replaces the other shot's whole.
TEST(DngPairs, AFullDiskOnTheSecondDngUnderOverwriteLeavesNoPairOfTwoShots)
{
    if (!oracle::haveTool("exiftool"))
        GTEST_SKIP() << "exiftool is needed";
    QTemporaryDir dir;
    const Shot here = shotA(), there = shotB();
    const QString source = writeShot(dir.filePath("card1/IMG_0001.CR2"), here);
    const QString other = writeShot(dir.filePath("card2/IMG_0001.CR2"), there);
    const QString disk = dir.filePath("disk");
    ASSERT_TRUE(QDir().mkpath(disk));
    const std::unique_ptr<Mount> mounted = Mount::tmpfs(disk, "16m");
    if (!mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    const QString filler = disk + "/filler";
    // Takes every free byte of the disk.
    const auto fillDisk = [&filler] {
        const int fd = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::vector<char> chunk(1 << 16, 'x');
        for (size_t size = chunk.size(); fd >= 0 && size > 0; size /= 2)
            while (::write(fd, chunk.data(), size) > 0) {
            }
        if (fd >= 0)
            ::close(fd);
    };
    struct Case
    {
        const char *what;
        QString pairOf; // whose pair is in the folder first; empty: none
        bool full;
        bool failedLook; // the look at DNG #2's path once DNG #1 is complete fails
        std::vector<int> codes;
        QString firstOf, secondOf; // the shots of the DNGs on disk afterwards; empty: none
        bool oldPairKept;
    };
    const Case cases[] = {
        {"another shot's pair, the disk full", other, true, false, {1, 12, 2, 3, 4, 7, 5, 6, 12, 8, 19, 19, 11},
         there.identity(), there.identity(), true},
        {"another shot's pair, a failed look at DNG #2 in DNG #1's pair check, the disk full", other, true, true,
         {1, 12, 2, 3, 4, 7, 5, 6, 12, 8, 19, 19, 11}, there.identity(), there.identity(), true},
        {"another shot's pair, room enough", other, false, false, {1, 12, 2, 3, 4, 7, 5, 6, 12, 8, 9, 10, 11},
         here.identity(), here.identity(), false},
        {"this shot's pair, the disk full", source, true, false, {1, 12, 2, 3, 4, 7, 9, 5, 6, 12, 8, 19, 11},
         here.identity(), here.identity(), false},
        {"no pair, the disk full", QString(), true, false, {1, 2, 3, 4, 7, 9, 5, 6, 8, 19, 11}, here.identity(),
         QString(), false},
    };
    int run = 0;
    for (const Case &c : cases) {
        const QString out = disk + QStringLiteral("/out-%1").arg(++run);
        ASSERT_TRUE(QDir().mkpath(out));
        const QString first = out + "/IMG_0001-1.dng", second = out + "/IMG_0001-2.dng";
        if (!c.pairOf.isEmpty()) {
            ASSERT_TRUE(pairWritten(c.pairOf, out)) << c.what;
        }
        const QString firstBefore = stateOf(first), secondBefore = stateOf(second);

        std::atomic<int> opened{0};
        std::atomic<bool> lookFails{false}, lookFailed{false};
        dng_file_stream_test_seams().stageHook = [&](dng_write_stage stage) {
            if (c.full && stage == dng_write_stage::opened && ++opened == 2)
                fillDisk();
            if (c.failedLook && stage == dng_write_stage::synced && !lookFailed)
                lookFails = true;
        };
        const std::string secondName = QFile::encodeName(QFileInfo(second).fileName()).toStdString();
        dng_file_stream_test_seams().lookRefusal = [&](const std::string &name) {
            if (name != secondName || !lookFails.exchange(false))
                return 0;
            lookFailed = true;
            return EIO;
        };
        QString log;
        const RunResult r = convertLogged({jobFor(source, out, Base | CR2_OptOverwrite, 0)}, log);
        dng_file_stream_test_seams() = dng_file_stream_seams();
        EXPECT_EQ(lookFailed, c.failedLook) << c.what;
        QFile::remove(filler);

        ASSERT_EQ(r.finished, 1) << c.what;
        EXPECT_EQ(r.codes.at(0), c.codes) << c.what << "\n" << log.toStdString();
        std::vector<QString> outcomes; // the names that codes 9, 10 and 19 speak of, in order
        for (size_t i = 0; i < r.codes.at(0).size(); ++i)
            if (r.codes.at(0)[i] == ProgressDone1 || r.codes.at(0)[i] == ProgressDone2
                || r.codes.at(0)[i] == ProgressCannotWrite)
                outcomes.push_back(r.texts.at(0)[i]);
        EXPECT_EQ(outcomes, (std::vector<QString>{"IMG_0001-1.dng", "IMG_0001-2.dng"})) << c.what;
        const std::map<QString, QString> found = shotsIn(out);
        const auto shotOf = [&found](const char *name) {
            const auto dng = found.find(name);
            return dng == found.end() ? QString() : dng->second;
        };
        EXPECT_EQ(shotOf("IMG_0001-1.dng"), c.firstOf) << c.what << ": " << listed(found);
        EXPECT_EQ(shotOf("IMG_0001-2.dng"), c.secondOf) << c.what << ": " << listed(found);
        EXPECT_TRUE(pairsOfOneShot(found)) << c.what << ": " << listed(found);
        if (c.oldPairKept) {
            EXPECT_EQ(stateOf(first), firstBefore) << c.what << ": DNG #1 left as it was";
            EXPECT_EQ(stateOf(second), secondBefore) << c.what << ": DNG #2 left as it was";
            EXPECT_TRUE(log.contains("No space left on device") && log.contains("stays as it was"))
                << c.what << ": " << log.toStdString();
        }
        const QStringList left = entriesOf(out);
        EXPECT_EQ(left.filter(QRegularExpression(QStringLiteral("^\\."))), QStringList()) << c.what << ": a temporary left";
    }
}

// Under "Overwrite" beside another shot's pair, DNG #1 waits unnamed until DNG #2 is named, and
// then its own naming fails: another process made the old DNG #1 read-only meanwhile, or the
// naming call itself fails. The old DNG #2 waited aside and is back, the very file: the other
// shot's pair stays byte for byte with nothing beside it, and both DNGs are reported not written,
// DNG #1 first. Where the file system cannot exchange two names (exFAT through FUSE, or the
// exchange refused), the old DNG #2 was replaced at once and is gone, and the debug log says so.
TEST(DngPairs, AFailedFirstNamingUnderOverwritePutsTheOldSecondBack)
{
    QTemporaryDir dir;
    const QString source = writeShot(dir.filePath("card1/IMG_0001.CR2"), shotA());
    const QString other = writeShot(dir.filePath("card2/IMG_0001.CR2"), shotB());
    LoopMount exfat("exfat", 64);
    struct Case
    {
        const char *what;
        const LoopMount *fs; // null: the temporary folder
        bool noTmpfile, noExchange;
        bool readOnly; // the old DNG #1 is made read-only; else DNG #1's naming call fails
        bool secondKept;
        const char *reason; // what the debug log names as DNG #1's failure
    };
    const char *const ioError = "Input/output error";
    const Case cases[] = {
        {"unnamed files, the old DNG #1 made read-only", nullptr, false, false, true, true, "it is read-only"},
        {"unnamed files, the naming call fails", nullptr, false, false, false, true, ioError},
        {"named temporaries, the naming call fails", nullptr, true, false, false, true, ioError},
        {"unnamed files, no exchange", nullptr, false, true, false, false, ioError},
        {"named temporaries, no exchange", nullptr, true, true, false, false, ioError},
        {"exFAT", &exfat, false, false, false, false, ioError},
    };
    dng_file_stream_seams &seams = dng_file_stream_test_seams();
    std::string notTried;
    int run = 0;
    for (const Case &c : cases) {
        if (c.fs && !c.fs->mounted()) {
            notTried = std::string(c.what) + ": left out, " + c.fs->why().toStdString();
            continue;
        }
        const QString out = (c.fs ? c.fs->path() : dir.path()) + QStringLiteral("/out-%1").arg(++run);
        ASSERT_TRUE(QDir().mkpath(out));
        const QString first = out + "/IMG_0001-1.dng", second = out + "/IMG_0001-2.dng";
        ASSERT_TRUE(pairWritten(other, out)) << c.what;
        const QByteArray firstBefore = contentOf(first), secondBefore = contentOf(second);
        const QString secondState = stateOf(second);

        seams.refuseUnnamedFiles = c.noTmpfile;
        seams.refuseExchange = c.noExchange;
        std::atomic<bool> failed{false};
        seams.namingHook = [&](dng_naming_call) {
            if (failed)
                return;
            if (c.readOnly) {
                failed = true;
                ASSERT_EQ(::chmod(QFile::encodeName(first).constData(), 0444), 0);
            } else if (contentOf(second) != secondBefore) {
                // The first naming call once the new DNG #2 is at its path: DNG #1's.
                failed = true;
                ThrowDngError(dng_error_write_file, std::string("Cannot replace file: ") + ioError);
            }
        };
        QString log;
        const RunResult r = convertLogged({jobFor(source, out, Base | CR2_OptOverwrite, 0)}, log);
        seams = dng_file_stream_seams();
        ::chmod(QFile::encodeName(first).constData(), 0644);

        ASSERT_EQ(r.finished, 1) << c.what;
        EXPECT_TRUE(failed) << c.what << ": DNG #1's naming never reached";
        EXPECT_EQ(r.codes.at(0), (std::vector<int>{1, 12, 2, 3, 4, 7, 5, 6, 12, 8, 19, 19, 11})) << c.what << "\n"
                                                                                              << log.toStdString();
        EXPECT_EQ(r.texts.at(0).at(r.texts.at(0).size() - 3), "IMG_0001-1.dng") << c.what;
        EXPECT_EQ(r.texts.at(0).at(r.texts.at(0).size() - 2), "IMG_0001-2.dng") << c.what;
        const QStringList kept = c.secondKept ? QStringList{"IMG_0001-1.dng", "IMG_0001-2.dng"}
                                              : QStringList{"IMG_0001-1.dng"};
        EXPECT_EQ(entriesOf(out), kept) << c.what;
        EXPECT_EQ(contentOf(first), firstBefore) << c.what << ": the old DNG #1 left as it was";
        if (c.secondKept) {
            EXPECT_EQ(contentOf(second), secondBefore) << c.what << ": the old DNG #2 back";
            EXPECT_EQ(stateOf(second), secondState) << c.what << ": the very file back";
        }
        EXPECT_TRUE(log.contains(c.reason)) << c.what << ": " << log.toStdString();
        const QString settled = QStringLiteral("\"%1\" not written: its DNG #2 was not, and %2")
                                    .arg(first, c.secondKept ? "the pair there stays as it was"
                                                             : "the old DNG #2 there is gone");
        EXPECT_TRUE(log.contains(settled)) << c.what << ": " << log.toStdString();
    }
    if (!notTried.empty())
        GTEST_SKIP() << notTried;
}

// Under "Overwrite" beside another shot's pair, DNG #2 is named while the old one waits aside,
// and DNG #1's naming then fails after another program put a file of its own at DNG #2's name:
// the old DNG #2 cannot be put back there, and is given a name beside it, "IMG_0001-2.old.dng",
// or the next free one, which the debug log names. It is the very file, whole, and a next run
// into the folder, which cleans it of leftovers, leaves it there.
TEST(DngPairs, AnOldSecondDngThatCannotBePutBackIsKeptBesideIt)
{
    QTemporaryDir dir;
    const auto [source, other, next] = overwriteSources(dir);
    struct Case
    {
        const char *what;
        bool noTmpfile;
        bool oldNameTaken; // a file is at IMG_0001-2.old.dng already
        const char *keptName;
    };
    const Case cases[] = {
        {"unnamed files", false, false, "IMG_0001-2.old.dng"},
        {"named temporaries", true, false, "IMG_0001-2.old.dng"},
        {"unnamed files, the first name for the old DNG #2 taken", false, true, "IMG_0001-2.old-2.dng"},
    };
    dng_file_stream_seams &seams = dng_file_stream_test_seams();
    int run = 0;
    for (const Case &c : cases) {
        const CaseFolder f = caseFolder(dir, ++run);
        ASSERT_TRUE(pairWritten(other, f.out)) << c.what;
        const QByteArray secondBefore = contentOf(f.second);
        const QString secondState = stateOf(f.second);
        QStringList expected{"IMG_0001-1.dng", "IMG_0001-2.dng", c.keptName};
        if (c.oldNameTaken) {
            ASSERT_TRUE(writeBytes(f.out + "/IMG_0001-2.old.dng", {'u', 's', 'e', 'r'})) << c.what;
            expected << "IMG_0001-2.old.dng";
        }
        const QByteArray stranger("another program's file");
        seams.refuseUnnamedFiles = c.noTmpfile;
        std::atomic<bool> failed{false};
        seams.namingHook = strangerAtSecond(f.second, secondBefore, stranger, failed);
        QString log;
        const RunResult r = convertLogged({jobFor(source, f.out, Base | CR2_OptOverwrite, 0)}, log);
        seams = dng_file_stream_seams();

        ASSERT_EQ(r.finished, 1) << c.what;
        EXPECT_TRUE(failed) << c.what << ": DNG #1's naming never reached";
        EXPECT_EQ(r.codes.at(0), (std::vector<int>{1, 12, 2, 3, 4, 7, 5, 6, 12, 8, 19, 19, 11})) << c.what << "\n"
                                                                                              << log.toStdString();
        expected.sort();
        EXPECT_EQ(entriesOf(f.out), expected) << c.what;
        const QString kept = f.out + "/" + c.keptName;
        EXPECT_EQ(contentOf(kept), secondBefore) << c.what << ": the old DNG #2 whole";
        EXPECT_EQ(stateOf(kept), secondState) << c.what << ": the very file";
        EXPECT_EQ(contentOf(f.second), stranger) << c.what << ": the other program's file left alone";
        EXPECT_TRUE(log.contains(QStringLiteral("\"%1\" not written: its DNG #2 was not, and the old DNG #2 could not "
                                                "be put back: it lies whole at \"%2\"")
                                     .arg(f.first, kept)))
            << c.what << ": " << log.toStdString();

        // The next run into the folder cleans it, and keeps the old DNG #2.
        const RunResult again = convert({jobFor(next, f.out, Base, 3)});
        EXPECT_EQ(again.codes.at(3), (std::vector<int>{1, 2, 3, 4, 7, 9, 5, 6, 8, 10, 11})) << c.what;
        EXPECT_EQ(contentOf(kept), secondBefore) << c.what << ": the old DNG #2 after the next run";
    }
}

namespace {

// Sets or clears the immutable flag of the file at path, which no process may then remove, root's
// neither; false when the file system has no such flag.
bool setImmutable(const QString &path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        ::close(fd);
    return done;
}

// The file made immutable, freed again when the holder goes.
struct ImmutableFile
{
    QString path;
    bool set = false;
    ~ImmutableFile()
    {
        if (set)
            setImmutable(path, false);
    }
};

// A pair's job under "Overwrite" beside another shot's pair, on each road of naming: unnamed files,
// then named temporaries. run gets the road, a case folder of its own holding the other shot's
// pair, and that pair's bytes; the seams are cleared after it.
struct OverwriteScene
{
    const char *what;
    CaseFolder f;
    QByteArray firstBefore, secondBefore;
};

void onEachNamingRoad(const QTemporaryDir &dir, const QString &other, const std::function<void(const OverwriteScene &)> &run)
{
    int number = 0;
    for (const bool noTmpfile : {false, true}) {
        OverwriteScene scene{noTmpfile ? "named temporaries" : "unnamed files", caseFolder(dir, ++number), {}, {}};
        ASSERT_TRUE(pairWritten(other, scene.f.out)) << scene.what;
        scene.firstBefore = contentOf(scene.f.first);
        scene.secondBefore = contentOf(scene.f.second);
        dng_file_stream_test_seams().refuseUnnamedFiles = noTmpfile;
        run(scene);
        dng_file_stream_test_seams() = dng_file_stream_seams();
    }
}

} // namespace

// Under "Overwrite" beside another shot's pair, the new pair is named, and the old DNG #2, which
// waited aside as "IMG_0001-2.old.dng", cannot then be removed: the file system refuses (it was
// made immutable meanwhile). Both DNGs are written and reported so, the old DNG #2 lies whole
// beside them, and the debug log says where.
TEST(DngPairs, AnOldSecondDngThatCannotBeRemovedIsNamedInTheDebugLog)
{
    QTemporaryDir dir;
    const auto [source, other, next] = overwriteSources(dir);
    onEachNamingRoad(dir, other, [&, source = source](const OverwriteScene &scene) {
        const char *what = scene.what;
        const CaseFolder &f = scene.f;
        ImmutableFile aside{f.out + "/IMG_0001-2.old.dng"};
        std::atomic<bool> tried{false};
        dng_file_stream_seams &seams = dng_file_stream_test_seams();
        seams.namingHook = [&](dng_naming_call) {
            // The first naming call once the new DNG #2 is at its path, DNG #1's: the old one waits aside.
            if (!tried && contentOf(f.second) != scene.secondBefore) {
                tried = true;
                aside.set = setImmutable(aside.path, true);
            }
        };
        QString log;
        const RunResult r = convertLogged({jobFor(source, f.out, Base | CR2_OptOverwrite, 0)}, log);
        seams = dng_file_stream_seams();
        ASSERT_TRUE(tried) << what << ": DNG #1's naming never reached";
        if (!aside.set)
            GTEST_SKIP() << "no file can be made immutable here";

        ASSERT_EQ(r.finished, 1) << what;
        EXPECT_EQ(r.codes.at(0), (std::vector<int>{1, 12, 2, 3, 4, 7, 5, 6, 12, 8, 9, 10, 11})) << what << "\n"
                                                                                             << log.toStdString();
        EXPECT_EQ(entriesOf(f.out), (QStringList{"IMG_0001-1.dng", "IMG_0001-2.dng", "IMG_0001-2.old.dng"})) << what;
        EXPECT_NE(contentOf(f.first), scene.firstBefore) << what << ": the new DNG #1";
        EXPECT_NE(contentOf(f.second), scene.secondBefore) << what << ": the new DNG #2";
        EXPECT_EQ(contentOf(aside.path), scene.secondBefore) << what << ": the old DNG #2 whole";
        EXPECT_TRUE(log.contains(QStringLiteral("\"%1\" written, but: the file it replaced could not be removed: it lies "
                                                "whole at \"%2\": %3")
                                     .arg(f.second, aside.path, QString::fromLocal8Bit(std::strerror(EPERM)))))
            << what << ": " << log.toStdString();
    });
}

// Under "Overwrite" beside another shot's pair, where the file system cannot exchange two names
// (the exchange refused, as exFAT through FUSE does) and DNG #2 therefore replaces the old one
// for good: just before DNG #2 is named, its folder is moved away and a file put at its path, so
// that DNG #1, waiting unnamed, could not be named at its path. That is known before anything is
// named: both DNGs are reported not written, the other shot's pair stays whole in the folder
// moved, and the debug log says why.
TEST(DngPairs, AFirstDngThatCouldNotBeNamedIsKnownBeforeTheSecondReplacesTheOldOne)
{
    QTemporaryDir dir;
    const auto [source, other, next] = overwriteSources(dir);
    onEachNamingRoad(dir, other, [&, source = source](const OverwriteScene &scene) {
        const char *what = scene.what;
        const CaseFolder &f = scene.f;
        const QString moved = f.out + "-moved";
        dng_file_stream_seams &seams = dng_file_stream_test_seams();
        seams.refuseExchange = true;
        std::atomic<int> synced{0};
        std::atomic<bool> movedAway{false};
        seams.stageHook = [&](dng_write_stage stage) {
            if (stage == dng_write_stage::synced)
                ++synced;
        };
        seams.lookRefusal = [&](const std::string &name) {
            // Once both DNGs are complete, the look at DNG #2's path its naming makes first.
            if (name == "IMG_0001-2.dng" && synced >= 2 && !movedAway.exchange(true)) {
                EXPECT_EQ(::rename(QFile::encodeName(f.out).constData(), QFile::encodeName(moved).constData()), 0);
                EXPECT_TRUE(writeBytes(f.out, {'f', 'i', 'l', 'e'}));
            }
            return 0;
        };
        QString log;
        const RunResult r = convertLogged({jobFor(source, f.out, Base | CR2_OptOverwrite, 0)}, log);
        seams = dng_file_stream_seams();

        ASSERT_EQ(r.finished, 1) << what;
        EXPECT_TRUE(movedAway) << what << ": DNG #2's naming never reached";
        EXPECT_EQ(r.codes.at(0), (std::vector<int>{1, 12, 2, 3, 4, 7, 5, 6, 12, 8, 19, 19, 11})) << what << "\n"
                                                                                              << log.toStdString();
        EXPECT_EQ(entriesOf(moved), (QStringList{"IMG_0001-1.dng", "IMG_0001-2.dng"})) << what;
        EXPECT_EQ(contentOf(moved + "/IMG_0001-1.dng"), scene.firstBefore) << what << ": the old DNG #1 left as it was";
        EXPECT_EQ(contentOf(moved + "/IMG_0001-2.dng"), scene.secondBefore) << what << ": the old DNG #2 left as it was";
        EXPECT_TRUE(log.contains(QStringLiteral("\"%1\" not written: its DNG #2 was not, and the pair there stays as it was")
                                     .arg(f.first)))
            << what << ": " << log.toStdString();
    });
}

// Under "Overwrite" beside another shot's pair, DNG #1 waits unnamed for DNG #2, whose naming
// cannot keep the old DNG #2 aside: the old one cannot be opened to be held (no descriptor left),
// the look at its path just before the exchange fails (EIO), or, where the file system cannot
// exchange two names, the rename over it fails. Nothing is named: the other shot's pair stays,
// the very files, both DNGs are reported not written, and the debug log says why and that the
// pair stays as it was.
TEST(DngPairs, ASecondDngThatCannotKeepTheOldOneAsideLeavesThePairAsItWas)
{
    QTemporaryDir dir;
    const QString source = writeShot(dir.filePath("card1/IMG_0001.CR2"), shotA());
    const QString other = writeShot(dir.filePath("card2/IMG_0001.CR2"), shotB());
    enum class Fault { keepAsideOpen, exchangeLook, renameOver };
    struct Case
    {
        const char *what;
        Fault fault;
        bool noTmpfile;
        QString reason; // what the debug log names as DNG #2's failure, after its path (%1)
    };
    const QString ioError = QString::fromLocal8Bit(std::strerror(EIO));
    const Case cases[] = {
        {"the old DNG #2 cannot be opened to be kept aside", Fault::keepAsideOpen, false,
         "Cannot keep the file at %1 aside: " + QString::fromLocal8Bit(std::strerror(EMFILE))},
        {"the old DNG #2 cannot be opened to be kept aside, named temporaries", Fault::keepAsideOpen, true,
         "Cannot keep the file at %1 aside: " + QString::fromLocal8Bit(std::strerror(EMFILE))},
        {"the look at DNG #2's path at the exchange fails", Fault::exchangeLook, false,
         "Cannot give the file its name %1: " + ioError},
        {"no exchange, DNG #2's rename fails", Fault::renameOver, false, "Cannot replace file: " + ioError},
        {"no exchange, DNG #2's rename fails, named temporaries", Fault::renameOver, true,
         "Cannot replace file: " + ioError},
    };
    dng_file_stream_seams &seams = dng_file_stream_test_seams();
    int run = 0;
    for (const Case &c : cases) {
        const CaseFolder f = caseFolder(dir, ++run);
        ASSERT_TRUE(pairWritten(other, f.out)) << c.what;
        const QByteArray firstBefore = contentOf(f.first), secondBefore = contentOf(f.second);
        const QString firstState = stateOf(f.first), secondState = stateOf(f.second);

        seams.refuseUnnamedFiles = c.noTmpfile;
        seams.refuseKeepAside = c.fault == Fault::keepAsideOpen;
        seams.refuseExchange = c.fault == Fault::renameOver;
        std::atomic<int> synced{0};
        seams.stageHook = [&](dng_write_stage stage) {
            if (stage == dng_write_stage::synced)
                ++synced;
        };
        const std::string secondName = QFile::encodeName(QFileInfo(f.second).fileName()).toStdString();
        std::atomic<bool> lookFailed{false};
        if (c.fault == Fault::exchangeLook)
            seams.lookRefusal = [&](const std::string &name) {
                // Once DNG #2 is complete, every look at its path fails.
                if (name != secondName || synced < 2)
                    return 0;
                lookFailed = true;
                return EIO;
            };
        std::atomic<bool> renameFailed{false};
        seams.namingHook = [&](dng_naming_call call) {
            if (c.fault == Fault::renameOver && call == dng_naming_call::renameOver && !renameFailed.exchange(true))
                ThrowDngError(dng_error_write_file, "Cannot replace file: " + ioError.toStdString());
        };
        QString log;
        const RunResult r = convertLogged({jobFor(source, f.out, Base | CR2_OptOverwrite, 0)}, log);
        seams = dng_file_stream_seams();

        ASSERT_EQ(r.finished, 1) << c.what;
        EXPECT_EQ(lookFailed, c.fault == Fault::exchangeLook) << c.what;
        EXPECT_EQ(renameFailed, c.fault == Fault::renameOver) << c.what;
        EXPECT_EQ(r.codes.at(0), (std::vector<int>{1, 12, 2, 3, 4, 7, 5, 6, 12, 8, 19, 19, 11})) << c.what << "\n"
                                                                                              << log.toStdString();
        EXPECT_EQ(entriesOf(f.out), (QStringList{"IMG_0001-1.dng", "IMG_0001-2.dng"})) << c.what;
        EXPECT_EQ(contentOf(f.first), firstBefore) << c.what;
        EXPECT_EQ(contentOf(f.second), secondBefore) << c.what;
        EXPECT_EQ(stateOf(f.first), firstState) << c.what << ": the very DNG #1";
        EXPECT_EQ(stateOf(f.second), secondState) << c.what << ": the very DNG #2";
        EXPECT_TRUE(log.contains(("\"%1\" not written: " + c.reason).arg(f.second))) << c.what << ": " << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("\"%1\" not written: its DNG #2 was not, and the pair there stays as it was")
                                     .arg(f.first)))
            << c.what << ": " << log.toStdString();
    }
}

// Under "Overwrite" beside another shot's pair, with no second descriptor of an output file to be
// had and DNG #1's naming failing as well: DNG #1's stream fails with the reason before anything
// is named, and DNG #2 is then not written beside the other shot's DNG #1. That pair stays whole,
// with no temporary beside it.
TEST(DngPairs, AFileThatCannotBeHeldOpenFailsItsDngBeforeAnythingIsNamed)
{
    QTemporaryDir dir;
    const QString source = writeShot(dir.filePath("card1/IMG_0001.CR2"), shotA());
    const QString other = writeShot(dir.filePath("card2/IMG_0001.CR2"), shotB());
    dng_file_stream_seams &seams = dng_file_stream_test_seams();
    int run = 0;
    for (const bool noTmpfile : {false, true}) {
        const char *what = noTmpfile ? "named temporaries" : "unnamed files";
        const QString out = dir.filePath(QStringLiteral("out-%1").arg(++run));
        ASSERT_TRUE(QDir().mkpath(out));
        const QString first = out + "/IMG_0001-1.dng", second = out + "/IMG_0001-2.dng";
        ASSERT_TRUE(pairWritten(other, out)) << what;
        const QByteArray firstBefore = contentOf(first), secondBefore = contentOf(second);
        seams.refuseUnnamedFiles = noTmpfile;
        seams.refuseDuplicate = true;
        // The first naming call once a new DNG #2 is at its path, DNG #1's, fails.
        seams.namingHook = [&](dng_naming_call) {
            if (contentOf(second) != secondBefore)
                ThrowDngError(dng_error_write_file, "Cannot replace file: Input/output error");
        };
        QString log;
        const RunResult r = convertLogged({jobFor(source, out, Base | CR2_OptOverwrite, 0)}, log);
        seams = dng_file_stream_seams();
        ASSERT_EQ(r.finished, 1) << what;
        EXPECT_EQ(r.codes.at(0), (std::vector<int>{1, 12, 2, 3, 4, 7, 19, 16})) << what << "\n" << log.toStdString();
        EXPECT_EQ(entriesOf(out), (QStringList{"IMG_0001-1.dng", "IMG_0001-2.dng"})) << what;
        EXPECT_EQ(contentOf(first), firstBefore) << what;
        EXPECT_EQ(contentOf(second), secondBefore) << what << ": a DNG #2 of another shot beside the old DNG #1";
        EXPECT_TRUE(log.contains(QStringLiteral("\"%1\" not written: Cannot hold the file written for %1: %2")
                                     .arg(first, QString::fromLocal8Bit(std::strerror(EMFILE)))))
            << what << ": " << log.toStdString();
    }
}

// Under "Overwrite" beside another shot's pair, DNG #2's naming cannot set the old DNG #2 aside
// under a name no clean-up takes: the rename to it fails (EIO), or "IMG_0001-2.old.dng" up to
// "-9" are taken and the next number is its; and DNG #1's naming then fails after another program
// put a file at DNG #2's name. The old DNG #2 is never left at a temporary's name: after a next run
// into the folder, which cleans it of leftovers, it lies whole at its name or where the debug log
// says, and no temporary is there.
TEST(DngPairs, AnOldSecondDngIsNeverLeftAtATemporarysName)
{
    QTemporaryDir dir;
    const auto [source, other, next] = overwriteSources(dir);
    struct Case
    {
        const char *what;
        bool noTmpfile;
        bool asideRenameFails; // else the first nine names aside are taken
    };
    const Case cases[] = {
        {"unnamed files, the rename aside fails", false, true},
        {"named temporaries, the rename aside fails", true, true},
        {"unnamed files, nine names aside taken", false, false},
        {"named temporaries, nine names aside taken", true, false},
    };
    dng_file_stream_seams &seams = dng_file_stream_test_seams();
    int run = 0;
    for (const Case &c : cases) {
        const CaseFolder f = caseFolder(dir, ++run);
        ASSERT_TRUE(pairWritten(other, f.out)) << c.what;
        const QByteArray secondBefore = contentOf(f.second);
        for (int n = 1; !c.asideRenameFails && n <= 9; ++n) {
            const QString taken = n == 1 ? QStringLiteral("/IMG_0001-2.old.dng") : QStringLiteral("/IMG_0001-2.old-%1.dng").arg(n);
            ASSERT_TRUE(writeBytes(f.out + taken, {'u', 's', 'e', 'r'})) << c.what;
        }
        seams.refuseUnnamedFiles = c.noTmpfile;
        std::atomic<bool> strangerPut{false};
        const auto stranger = strangerAtSecond(f.second, secondBefore, "another program's file", strangerPut);
        seams.namingHook = [&](dng_naming_call call) {
            // Every rename without replacing in this scene is one to a name aside.
            if (c.asideRenameFails && call == dng_naming_call::renameNoReplace)
                ThrowDngError(dng_error_write_file, "Cannot rename file: Input/output error");
            stranger(call);
        };
        QString log;
        const RunResult r = convertLogged({jobFor(source, f.out, Base | CR2_OptOverwrite, 0)}, log);
        seams = dng_file_stream_seams();
        ASSERT_EQ(r.finished, 1) << c.what;
        const RunResult again = convert({jobFor(next, f.out, Base, 3)});
        EXPECT_EQ(again.codes.at(3), (std::vector<int>{1, 2, 3, 4, 7, 9, 5, 6, 8, 10, 11})) << c.what;

        QString kept; // where the old DNG #2 lies
        for (const QString &name : entriesOf(f.out)) {
            EXPECT_FALSE(isStreamTemporary(name)) << c.what << ": " << name.toStdString();
            if (contentOf(f.out + "/" + name) == secondBefore)
                kept = f.out + "/" + name;
        }
        EXPECT_FALSE(kept.isEmpty()) << c.what << ": the old DNG #2 is gone\n" << log.toStdString();
        if (!kept.isEmpty() && kept != f.second) {
            EXPECT_TRUE(log.contains(QStringLiteral("it lies whole at \"%1\"").arg(kept)))
                << c.what << ": " << log.toStdString();
        }
    }
}

namespace {

// The names of the run short of descriptors: P000-1.dng, P000-2.dng and on.
QString manyName(int job, int frame)
{
    return QStringLiteral("P%1-%2.dng").arg(job, 3, 10, QLatin1Char('0')).arg(frame);
}

// A smaller shot, for runs of many jobs.
Shot smallShot(const Shot &shot)
{
    Shot small = shot;
    small.options.width = 1024;
    small.options.height = 512;
    return small;
}

// The same with a preview of the size a 5D Mark IV writes.
Shot withFullPreview(Shot shot)
{
    shot.options.previewWidth = 6720;
    shot.options.previewHeight = 4480;
    return shot;
}

// count jobs of source into out under "Overwrite", named by manyName.
CR2_job_list manyJobs(const QString &source, const QString &out, int count)
{
    CR2_job_list jobs;
    for (int i = 0; i < count; ++i) {
        CR2_job_item job = jobFor(source, out, Base | CR2_OptOverwrite, i);
        job.firstOutputName = manyName(i, 1);
        job.secondOutputName = manyName(i, 2);
        jobs << job;
    }
    return jobs;
}

} // namespace

// The child's side of the run short of descriptors: PAIRS_MANY jobs of PAIRS_MANY_SOURCE into
// PAIRS_OUT under "Overwrite", on 8 workers, with no more descriptors than it has open at its start
// and PAIRS_SPARE_FDS more (the hard limit as well, which the program may not raise); the debug
// log goes to PAIRS_LOG.
TEST(DngPairsChild, ShortOfDescriptors)
{
    const std::string source = envValue("PAIRS_MANY_SOURCE");
    if (source.empty())
        GTEST_SKIP() << "run as a child by the other tests of this file";
    const QString out = QString::fromStdString(envValue("PAIRS_OUT"));
    const CR2_job_list jobs = manyJobs(QString::fromStdString(source), out, std::stoi(envValue("PAIRS_MANY")));
    const WarningLog warnings;
    bool limited = false;
    // Counted from what the process holds once the workers' threads run, each with its event loop;
    // no other thread is started beforehand.
    const RunResult r = convert(jobs, 8, 600000, [&limited] {
        const rlim_t held = rlim_t(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = held + rlim_t(std::stoi(envValue("PAIRS_SPARE_FDS")));
        limited = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    });
    EXPECT_TRUE(limited) << std::strerror(errno);
    QFile f(QString::fromStdString(envValue("PAIRS_LOG")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(warnings.lines().join('\n').toUtf8());
    EXPECT_EQ(r.finished, 1);
}

// 400 jobs on 8 workers write their pairs under "Overwrite" over another shot's 400 pairs in one
// exFAT folder, which cannot exchange two names, in a process with few descriptors. A DNG #2
// replaces the old one for good, so every descriptor the naming of its DNG #1 needs is had
// before: a job that runs short refuses with the reason, and leaves the old pair as it was. Every
// name holds both DNGs, either the old pair or the new one, and nothing else is in the folder.
// The source's preview is as large as a camera's, and the process lives through the run.
TEST(DngPairs, OverwriteShortOfDescriptorsOnExfatLeavesEveryPairWhole)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own: its type checks look at memory "
                    "through a pipe, which a process with none left cannot make";
#endif
    LoopMount exfat("exfat", 1024);
    if (!exfat.mounted())
        GTEST_SKIP() << "exFAT could not be mounted here: " << exfat.why().toStdString();
    QTemporaryDir dir;
    const QString source = writeShot(dir.filePath("card1/IMG_0001.CR2"), withFullPreview(smallShot(shotA())));
    const QString other = writeShot(dir.filePath("card2/IMG_0001.CR2"), smallShot(shotB()));
    const QString out = exfat.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(out));
    // The other shot's pair, under each job's names.
    ASSERT_TRUE(pairWritten(other, dir.path()));
    const QByteArray oldFirst = contentOf(dir.filePath("IMG_0001-1.dng")), oldSecond = contentOf(dir.filePath("IMG_0001-2.dng"));
    constexpr int kJobs = 400;
    // Some jobs run short, at any of their steps; too few descriptors for more than a handful
    // at once, and every job would.
    constexpr int kSpareDescriptors = 40;
    QStringList names;
    for (int i = 0; i < kJobs; ++i) {
        names << manyName(i, 1) << manyName(i, 2);
        ASSERT_TRUE(QFile::copy(dir.filePath("IMG_0001-1.dng"), out + "/" + manyName(i, 1)));
        ASSERT_TRUE(QFile::copy(dir.filePath("IMG_0001-2.dng"), out + "/" + manyName(i, 2)));
    }
    names.sort();
    const QString logPath = dir.filePath("child.log");
    const pid_t child = startChild("DngPairsChild.ShortOfDescriptors",
                                   {"PAIRS_MANY_SOURCE=" + source.toStdString(), "PAIRS_OUT=" + out.toStdString(),
                                    "PAIRS_MANY=" + std::to_string(kJobs), "PAIRS_SPARE_FDS=" + std::to_string(kSpareDescriptors),
                                    "PAIRS_LOG=" + logPath.toStdString()});
    const int status = waitForChild(child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    const QString log = QString::fromUtf8(contentOf(logPath));
    EXPECT_EQ(entriesOf(out), names);
    int replaced = 0;
    for (int i = 0; i < kJobs; ++i) {
        const QByteArray first = contentOf(out + "/" + manyName(i, 1)), second = contentOf(out + "/" + manyName(i, 2));
        EXPECT_FALSE(first.isEmpty() || second.isEmpty()) << manyName(i, 1).toStdString() << " without its pair";
        EXPECT_EQ(first == oldFirst, second == oldSecond) << manyName(i, 1).toStdString() << ": a pair of two shots";
        replaced += first != oldFirst;
    }
    EXPECT_GT(replaced, 0) << log.toStdString();
    EXPECT_TRUE(log.contains(QString::fromLocal8Bit(std::strerror(EMFILE)))) << "the run never ran short";
}
