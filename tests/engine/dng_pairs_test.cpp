// A DNG pair always comes from one shot: two sources that want the same pair of names, in one run
// and in a rerun after a kill between the two DNGs, under each existing-file policy, two cards
// into one folder, and a DNG of another shot that comes to a name meanwhile. What each DNG is of
// is read back with exiftool: serial, capture time and raw size.

#include "pairs_support.h"

using namespace pairs;
using namespace shots;

// The child's side: one both-frames job ("Skip", or PAIRS_POLICY), killed or held by the write
// seam named in its environment; with PAIRS_RESULT, the codes and texts it sent go there, a line
// each.
TEST(DngPairsChild, Run)
{
    const std::string source = envValue("PAIRS_SOURCE");
    if (source.empty())
        GTEST_SKIP() << "run as a child by the other tests of this file";
    const std::string policy = envValue("PAIRS_POLICY");
    OMBR_ProcessingThread worker(0);
    QStringList reports;
    QObject::connect(&worker, &OMBR_ProcessingThread::itemProgress,
                     [&](int, int code, int, const QString &text) { reports << QStringLiteral("%1 %2").arg(code).arg(text); });
    worker.runOnce(jobFor(QString::fromStdString(source), QString::fromStdString(envValue("PAIRS_OUT")),
                          Base | (policy.empty() ? quint32(CR2_OptSkipExisting) : quint32(std::stoul(policy)))));
    const std::string result = envValue("PAIRS_RESULT");
    if (!result.empty()) {
        QFile f(QString::fromStdString(result));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reports.join('\n').toUtf8());
    }
}

// Two IMG_0001.CR2 of two shots into one folder, on two workers at once: whatever the policy, and
// whether or not a killed run left one of them a DNG #1 alone, every pair is one shot's and each
// job's reports name only files of its own shot.
TEST(DngPairs, TwoSourcesOfOneNameUnderEachPolicy)
{
    if (!oracle::haveTool("exiftool"))
        GTEST_SKIP() << "exiftool is needed";
    QTemporaryDir dir;
    const Shot shots[2] = {shotA(), shotB()};
    const QString sources[2] = {writeShot(dir.filePath("card1/IMG_0001.CR2"), shots[0]),
                                writeShot(dir.filePath("card2/IMG_0001.CR2"), shots[1])};
    const QStringList pair{"IMG_0001-1.dng", "IMG_0001-2.dng"};
    const QStringList numbered = QStringList{"IMG_0001-1-(1).dng", "IMG_0001-2-(1).dng"} + pair;
    struct Case
    {
        const char *what;
        quint32 policy;
        bool afterKill; // a run of the second shot was killed between its two DNGs
        QStringList files;
        int pairs;            // complete pairs
        int secondOf = -1;    // the shot whose DNG #2 IMG_0001-2.dng is, when that is known
        bool reportsHold = true; // each "Done" names a file of the job's shot (not under "Overwrite")
    };
    const Case cases[] = {
        {"skip", CR2_OptSkipExisting, false, pair, 1},
        {"numbered", CR2_OptNumbered, false, numbered, 2},
        {"overwrite", CR2_OptOverwrite, false, pair, 1, -1, false},
        {"no policy", 0, false, pair, 1},
        {"skip after a kill", CR2_OptSkipExisting, true, pair, 1, 1},
        {"numbered after a kill", CR2_OptNumbered, true,
         QStringList{"IMG_0001-1-(1).dng", "IMG_0001-1-(2).dng", "IMG_0001-1.dng", "IMG_0001-2-(1).dng",
                     "IMG_0001-2-(2).dng"},
         2},
        {"overwrite after a kill", CR2_OptOverwrite, true, pair, 1, -1, false},
        {"no policy after a kill", 0, true, QStringList{"IMG_0001-1.dng"}, 0},
    };
    int run = 0;
    for (const Case &c : cases) {
        const QString out = dir.filePath(QStringLiteral("out-%1").arg(++run));
        ASSERT_TRUE(QDir().mkpath(out));
        if (c.afterKill) {
            const int status = waitForChild(startChild(
                "DngPairsChild.Run", {"PAIRS_SOURCE=" + sources[1].toStdString(), "PAIRS_OUT=" + out.toStdString(),
                                      "OMBRELIX_TEST_WRITE_SIGNAL=opened/2:9"}));
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.what << ": status " << status;
            ASSERT_EQ(entriesOf(out), QStringList{"IMG_0001-1.dng"}) << c.what;
        }

        const RunResult r = convert({jobFor(sources[0], out, Base | c.policy, 0), jobFor(sources[1], out, Base | c.policy, 1)}, 2);
        ASSERT_EQ(r.finished, 1) << c.what;
        QStringList files = c.files;
        files.sort();
        EXPECT_EQ(entriesOf(out), files) << c.what;
        std::map<QString, QString> found = shotsIn(out);
        EXPECT_TRUE(pairsOfOneShot(found)) << c.what << ": " << listed(found);
        int pairs = 0;
        for (const auto &dng : found)
            pairs += dng.first.contains("-2") ? 1 : 0;
        EXPECT_EQ(pairs, c.pairs) << c.what << ": " << listed(found);
        for (const auto &dng : found)
            EXPECT_TRUE(dng.second == shots[0].identity() || dng.second == shots[1].identity())
                << c.what << ": " << dng.first.toStdString() << " is of " << dng.second.toStdString();
        if (c.afterKill && c.policy != CR2_OptOverwrite) {
            EXPECT_EQ(found["IMG_0001-1.dng"], shots[1].identity()) << c.what << ": the killed run's DNG #1 is kept";
        }
        if (c.secondOf >= 0) {
            EXPECT_EQ(found["IMG_0001-2.dng"], shots[c.secondOf].identity()) << c.what;
        }
        if (c.policy == CR2_OptNumbered) {
            std::map<QString, int> pairsOfShot;
            for (const auto &dng : found)
                pairsOfShot[dng.second] += dng.first.contains("-2") ? 1 : 0;
            EXPECT_EQ(pairsOfShot[shots[0].identity()], 1) << c.what << ": " << listed(found);
            EXPECT_EQ(pairsOfShot[shots[1].identity()], 1) << c.what << ": " << listed(found);
        }
        if (c.reportsHold) {
            for (int job : {0, 1}) {
                const std::vector<int> &codes = r.codes.at(job);
                for (size_t i = 0; i < codes.size(); ++i)
                    if (codes[i] == ProgressDone1 || codes[i] == ProgressDone2) {
                        EXPECT_EQ(found[r.texts.at(job)[i]], shots[job].identity())
                            << c.what << ": job " << job << " reported " << r.texts.at(job)[i].toStdString();
                    }
            }
        }
    }
}

namespace {

// The two-cards plan without its shots: its policies and numbers of workers.
RunPlan twoCardsPlan()
{
    RunPlan plan;
    plan.policies = {
        {"skip", CR2_OptSkipExisting, 1},
        {"overwrite", CR2_OptOverwrite, 1},
        {"numbered", CR2_OptNumbered, 2},
        {"no policy", 0, 1},
    };
    plan.workers = {1, 2, 8};
    plan.namesWanted = 2;
    return plan;
}

std::string runName(const ::testing::TestParamInfo<RunRow> &info)
{
    return caseName(nameOf(info.param));
}

class TwoCardsIntoOneFolder : public ::testing::TestWithParam<RunRow>
{
};

} // namespace

// Two cards of two shots each, named alike, into one folder in one run, on 1, 2 and 8 workers,
// with both frames and with the second alone: under every policy the DNGs on disk are the DNGs
// reported written, each name reported once and of its job's shot, and every pair is one shot's.
// A name that a job of the run wrote is never replaced by a later job of the run. Each run is a
// case of its own.
TEST_P(TwoCardsIntoOneFolder, WriteWhatTheyReport)
{
    if (!oracle::haveTool("exiftool"))
        GTEST_SKIP() << "exiftool is needed";
    QTemporaryDir dir;
    Shot shots[4] = {shotA(), shotA(), shotB(), shotB()};
    shots[1].options.seed = 3;
    shots[1].options.subSecTimeOriginal = "12";
    shots[3].options.seed = 4;
    shots[3].options.subSecTimeOriginal = "58";
    QStringList sources;
    for (int i = 0; i < 4; ++i)
        sources << writeShot(dir.filePath(QStringLiteral("card%1/IMG_000%2.CR2").arg(i / 2 + 1).arg(i % 2 + 1)), shots[i]);
    RunPlan plan = twoCardsPlan();
    plan.shots.assign(shots, shots + 4);
    plan.sources = sources;
    plan.folders = [&](int run) {
        const QString out = dir.filePath(QStringLiteral("out-%1").arg(run));
        EXPECT_TRUE(QDir().mkpath(out));
        return RunPlan::Folders{QStringList{out, out, out, out}, out};
    };
    expectRunWritesWhatItReports(plan, GetParam(), 1);
}

INSTANTIATE_TEST_SUITE_P(DngPairs, TwoCardsIntoOneFolder, ::testing::ValuesIn(runsOf(twoCardsPlan())), runName);

// Under "Create -(1)" a pair's DNG #2 keeps its DNG #1's number: when another program takes that
// name between the two DNGs, DNG #2 is skipped rather than numbered on its own.
TEST(DngPairs, NumberedSecondNameTakenMeanwhileIsSkipped)
{
    QTemporaryDir dir;
    const QString source = writeShot(dir.filePath("IMG_0001.CR2"), shotA());
    const QString out = dir.filePath("out");
    ASSERT_TRUE(QDir().mkpath(out));
    QFile taken(out + "/IMG_0001-1.dng");
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    std::atomic<int> named{0};
    dng_file_stream_test_seams().stageHook = [&](dng_write_stage stage) {
        if (stage == dng_write_stage::named && ++named == 1) {
            QFile meanwhile(out + "/IMG_0001-2-(1).dng");
            meanwhile.open(QIODevice::WriteOnly);
            meanwhile.write("another program's");
        }
    };
    const RunResult r = convert({jobFor(source, out, Base | CR2_OptNumbered, 0)}, 1);
    dng_file_stream_test_seams().stageHook = nullptr;
    EXPECT_EQ(r.codes.at(0), (std::vector<int>{1, 2, 3, 4, 7, 9, 5, 6, 16}));
    EXPECT_EQ(r.texts.at(0).back(), "IMG_0001-2-(1).dng");
    EXPECT_EQ(entriesOf(out), (QStringList{"IMG_0001-1-(1).dng", "IMG_0001-1.dng", "IMG_0001-2-(1).dng"}));
    EXPECT_EQ(contentOf(out + "/IMG_0001-2-(1).dng"), QByteArray("another program's"));
}

// Under "Skip" and "Create -(1)" another shot's DNG #2 that comes to DNG #2's path while DNG #1 is
// written, past the look at the job's start, drops DNG #1 at its naming: 16 with that DNG #2's
// name, and nothing of the job's beside it.
TEST(DngPairs, AnotherShotsSecondThatComesMeanwhileDropsTheFirst)
{
    QTemporaryDir dir;
    const QString source = writeShot(dir.filePath("card1/IMG_0001.CR2"), shotA());
    const CaseFolder theirs = caseFolder(dir, 0);
    ASSERT_TRUE(pairWritten(writeShot(dir.filePath("card2/IMG_0001.CR2"), shotB()), theirs.out));
    const struct
    {
        const char *what;
        quint32 policy;
    } cases[] = {{"skip", CR2_OptSkipExisting}, {"numbered", CR2_OptNumbered}};
    int run = 0;
    for (const auto &c : cases) {
        const auto [out, first, second] = caseFolder(dir, ++run);
        std::atomic<int> synced{0};
        dng_file_stream_test_seams().stageHook = [&, second = second](dng_write_stage stage) {
            if (stage == dng_write_stage::synced && ++synced == 1) {
                EXPECT_TRUE(QFile::copy(theirs.second, second));
            }
        };
        QString log;
        const RunResult r = convertLogged({jobFor(source, out, Base | c.policy, 0)}, log);
        dng_file_stream_test_seams().stageHook = nullptr;
        ASSERT_EQ(r.finished, 1) << c.what;
        EXPECT_EQ(r.codes.at(0), (std::vector<int>{1, 2, 3, 4, 7, 16})) << c.what << "\n" << log.toStdString();
        EXPECT_EQ(r.texts.at(0).back(), "IMG_0001-2.dng") << c.what;
        EXPECT_EQ(entriesOf(out), QStringList{"IMG_0001-2.dng"}) << c.what;
        EXPECT_EQ(contentOf(second), contentOf(theirs.second)) << c.what;
    }
}

// The shot-identity reader looks before it opens: a pipe or a device at the path is refused
// without being opened (inotify sees every open), while a regular file is read.
TEST(DngPairs, ShotIdentityOpensOnlyARegularFile)
{
    QTemporaryDir dir;
    const QString pipe = dir.filePath("pipe.dng"), device = dir.filePath("device.dng"), file = dir.filePath("file.dng");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    const bool haveDevice = ::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("II*\0\x08\0\0\0", 8); // a header whose first directory lies past the end
    f.close();
    struct Case
    {
        QString path;
        bool opened;
        const char *why;
    };
    std::vector<Case> cases{{pipe, false, "it is no regular file"}, {file, true, "its first directory cannot be read"}};
    if (haveDevice)
        cases.push_back({device, false, "it is no regular file"});
    else
        std::cout << "no device node case: mknod is not allowed here\n";
    for (const Case &c : cases) {
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(c.path).constData(), IN_OPEN), 0);
        ShotIdentity identity;
        QString why;
        EXPECT_FALSE(readShotIdentity(c.path, dng_look_at(QFile::encodeName(c.path).toStdString()), identity, why))
            << c.path.toStdString();
        EXPECT_EQ(why, c.why) << c.path.toStdString();
        char events[4096];
        EXPECT_EQ(::read(watch, events, sizeof events) > 0, c.opened) << c.path.toStdString();
        ::close(watch);
    }
}

// The names a run wrote are held only until that run ends: the next run of the same controller
// replaces them under "Overwrite".
TEST(DngPairs, ANextRunReplacesWhatTheLastOneWrote)
{
    QTemporaryDir dir;
    const QString source = writeShot(dir.filePath("IMG_0001.CR2"), shotA());
    OMBR_ProcessingController controller(2);
    std::vector<int> codes;
    int finished = 0;
    QObject context;
    QObject::connect(&controller, &OMBR_ProcessingController::itemProgress, &context,
                     [&](int code, int, const QString &) { codes.push_back(code); }, Qt::QueuedConnection);
    QObject::connect(&controller, &OMBR_ProcessingController::processingFinished, &context, [&] { ++finished; },
                     Qt::QueuedConnection);
    const std::vector<int> written{1, 2, 3, 4, 7, 9, 5, 6, 8, 10, 11};
    const std::vector<int> replaced{1, 12, 2, 3, 4, 7, 9, 5, 6, 12, 8, 10, 11};
    for (int run = 0; run < 2; ++run) {
        codes.clear();
        controller.submitQueue({jobFor(source, dir.path(), Base | CR2_OptOverwrite, 0)});
        controller.runQueue();
        ASSERT_TRUE(processEventsUntil([&] { return finished == run + 1; }, 120000)) << "run " << run;
        settleWorkerReports(controller);
        EXPECT_EQ(codes, run == 0 ? written : replaced) << "run " << run;
    }
}

// A character device at a target is written in place, by a pair's job as by a one-frame job, and
// stays the device it was; the pair's other DNG is written beside it.
TEST(DngPairs, ACharacterDeviceAtATargetIsWrittenInPlace)
{
    QTemporaryDir dir;
    const QString source = writeShot(dir.filePath("IMG_0001.CR2"), shotA());
    struct Case
    {
        const char *what;
        quint32 options;
        const char *device; // the target that is a device
        std::vector<int> codes;
        const char *dng; // the DNG written beside it
    };
    const Case cases[] = {
        {"one frame", (Base & ~quint32(CR2_OptBothFrames)) | CR2_OptOverwrite, "IMG_0001-2.dng",
         {1, 12, 2, 5, 6, 12, 8, 10, 11}, nullptr},
        {"a pair, DNG #1 a device", Base | CR2_OptOverwrite, "IMG_0001-1.dng", {1, 12, 2, 3, 4, 7, 9, 5, 6, 8, 10, 11},
         "IMG_0001-2.dng"},
        {"a pair, DNG #2 a device", Base | CR2_OptOverwrite, "IMG_0001-2.dng", {1, 2, 3, 4, 7, 9, 5, 6, 12, 8, 10, 11},
         "IMG_0001-1.dng"},
    };
    int run = 0;
    for (const Case &c : cases) {
        const QString out = dir.filePath(QStringLiteral("out-%1").arg(++run));
        ASSERT_TRUE(QDir().mkpath(out));
        const QByteArray device = QFile::encodeName(out + "/" + c.device);
        if (::mknod(device.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            GTEST_SKIP() << "mknod is not allowed here";
        const RunResult r = convert({jobFor(source, out, c.options, 0)}, 1);
        ASSERT_EQ(r.finished, 1) << c.what;
        EXPECT_EQ(r.codes.at(0), c.codes) << c.what;
        struct stat st;
        EXPECT_TRUE(::lstat(device.constData(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3))
            << c.what;
        if (c.dng) {
            EXPECT_TRUE(oracle::dcrawFrame(out + "/" + c.dng).width > 0) << c.what;
        }
    }
}
