// A DNG pair always comes from one shot: two sources that want the same pair of names, in one run
// and in a rerun after a kill between the two DNGs, under each existing-file policy; and a DNG #2
// goes beside a DNG #1 that its job did not write only when that DNG #1 is of the same shot. What
// each DNG is of is read back with exiftool: serial, capture time and raw size.

#include "../dng/file_system_support.h"
#include "../dng/child_process.h"
#include "common/case_name.h"
#include "common/oracle.h"
#include "common/warning_log.h"
#include "conversion_run.h"
#include "shots.h"
#include "cr2/cr2_fixture.h"
#include "engine/dng/shot_identity.h"
#include "engine/processing_thread.h"
#include "engine/progress_codes.h"

#include "dng_exception.h"
#include "dng_file_stream_seams.h"
#include "dng_path_look.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <iostream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

using namespace shots;

namespace {

constexpr quint32 Base = CR2_OptCompress | CR2_OptStandardProfile | CR2_OptBothFrames;

std::string envValue(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

// A case's own output folder, out-N, and the pair of names the cases look at in it.
struct CaseFolder
{
    QString out, first, second;
};

CaseFolder caseFolder(const QTemporaryDir &dir, int number)
{
    const QString out = dir.filePath(QStringLiteral("out-%1").arg(number));
    EXPECT_TRUE(QDir().mkpath(out));
    return {out, out + "/IMG_0001-1.dng", out + "/IMG_0001-2.dng"};
}

// A both-frames job of source into out under the names IMG_0001-1.dng and IMG_0001-2.dng,
// whatever the source is called.
CR2_job_item pairJob(const QString &source, const QString &out, quint32 options, int group = 3)
{
    CR2_job_item job = jobFor(source, out, Base | options, group);
    job.firstOutputName = "IMG_0001-1.dng";
    job.secondOutputName = "IMG_0001-2.dng";
    return job;
}

// Writes source's pair into out; fails unless both DNGs are written.
::testing::AssertionResult pairWritten(const QString &source, const QString &out, quint32 options = 0)
{
    const std::vector<int> written{1, 2, 3, 4, 7, 9, 5, 6, 8, 10, 11};
    const RunResult r = convert({pairJob(source, out, options)});
    const auto codes = r.codes.find(3);
    if (codes != r.codes.end() && codes->second == written)
        return ::testing::AssertionSuccess();
    std::string sent;
    if (codes != r.codes.end())
        for (int code : codes->second)
            sent += " " + std::to_string(code);
    return ::testing::AssertionFailure() << "the pair of " << source.toStdString() << " was not written; codes" << sent;
}

// Runs the jobs; what they sent to the debug log goes to log.
RunResult convertLogged(const CR2_job_list &jobs, QString &log)
{
    const WarningLog warnings;
    const RunResult r = convert(jobs);
    log = warnings.lines().join('\n');
    return r;
}

} // namespace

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

// What is at DNG #1's path when a job does not write DNG #1 itself ("Skip" finds it there, or
// the write of DNG #1 fails): DNG #2 goes beside it only when it is a DNG of this very shot,
// read without following a link, waiting on a pipe or trusting its counts; otherwise the job
// ends after code 16 with DNG #1's name, and the debug log says what differs.
TEST(DngPairs, SecondDngOnlyBesideAFirstOfTheSameShot)
{
    QTemporaryDir dir;
    const Shot here = shotA();
    const QString source = writeShot(dir.filePath("IMG_0001.CR2"), here);
    const auto variant = [&](const char *name, const std::function<void(Shot &)> &change) {
        Shot s = here;
        change(s);
        return writeShot(dir.filePath(QStringLiteral("there/%1/IMG_0001.CR2").arg(name)), s);
    };
    const QString copy = dir.filePath("copy/IMG_0001.CR2");
    QDir().mkpath(dir.filePath("copy"));
    ASSERT_TRUE(QFile::copy(source, copy));
    // The same bytes under another name: another source file.
    const QString renamed = dir.filePath("renamed/IMG_0002.CR2");
    QDir().mkpath(dir.filePath("renamed"));
    ASSERT_TRUE(QFile::copy(source, renamed));

    // DNG #1 of `of` (the pair written, then DNG #2 taken away), or what make() puts there.
    struct Case
    {
        const char *what;
        QString of;
        std::function<void(const QString &firstPath)> make;
        quint32 policy;
        std::vector<int> codes;
        const char *reason; // what the debug log names; nullptr when DNG #2 is written
        QString by = QString(); // the source converted; empty: the one of `here`
    };
    const auto truncated = [](qint64 size) {
        return [size](const QString &first) { ASSERT_TRUE(QFile::resize(first, size)); };
    };
    const auto ifd0Count = [](quint16 count) {
        return [count](const QString &first) {
            QFile f(first);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            const QByteArray head = f.read(8);
            const quint32 at = quint8(head[4]) | quint8(head[5]) << 8 | quint8(head[6]) << 16 | quint32(quint8(head[7])) << 24;
            f.seek(at);
            const char bytes[2] = {char(count & 0xFF), char(count >> 8)};
            f.write(bytes, 2);
        };
    };
    const std::vector<int> completed{1, 16, 2, 5, 6, 8, 10, 11};
    const std::vector<int> refused{1, 16, 2, 16};
    const Case cases[] = {
        {"this source's", source, nullptr, CR2_OptSkipExisting, completed, nullptr},
        {"a copy of this source", copy, nullptr, CR2_OptSkipExisting, completed, nullptr},
        {"another serial", variant("serial", [](Shot &s) { s.options.serial = "025021000999"; }), nullptr,
         CR2_OptSkipExisting, refused, "serial 025021000999 there, 025021000123 here"},
        {"another maker-note serial",
         variant("maker1", [](Shot &s) { s.options.makerNoteSerial = 0x12340001; }), nullptr, CR2_OptSkipExisting, refused,
         "maker-note serial", variant("maker2", [](Shot &s) { s.options.makerNoteSerial = 0x12340002; })},
        {"the same maker-note serial", variant("maker3", [](Shot &s) { s.options.makerNoteSerial = 0x12340003; }),
         nullptr, CR2_OptSkipExisting, completed, nullptr,
         variant("maker4", [](Shot &s) { s.options.makerNoteSerial = 0x12340003; })},
        {"another second", variant("second", [](Shot &s) { s.options.dateTimeOriginal = "2026:12:14 10:20:31"; }),
         nullptr, CR2_OptSkipExisting, refused, "capture time 2026:12:14 10:20:31.11 there, 2026:12:14 10:20:30.11 here"},
        {"another sub-second", variant("subsec", [](Shot &s) { s.options.subSecTimeOriginal = "12"; }), nullptr,
         CR2_OptSkipExisting, refused, "capture time 2026:12:14 10:20:30.12 there"},
        {"another raw size", variant("size", [](Shot &s) { s.options.width = 1152; }), nullptr, CR2_OptSkipExisting,
         refused, "raw size 1152 x 560 there, 1088 x 560 here"},
        {"another source name", renamed, nullptr, CR2_OptSkipExisting, refused,
         "source name IMG_0002.CR2 there, IMG_0001.CR2 here"},
        {"no DNG", QString(), [](const QString &first) {
             QFile f(first);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("old");
         }, CR2_OptSkipExisting, refused, "it is no TIFF file"},
        {"a link to a DNG #1 of this shot", source, [&](const QString &first) {
             ASSERT_TRUE(QFile::rename(first, first + ".real"));
             ASSERT_TRUE(QFile::link(first + ".real", first));
         }, CR2_OptSkipExisting, refused, "symbolic link"},
        {"a pipe", QString(), [](const QString &first) { ASSERT_EQ(::mkfifo(QFile::encodeName(first).constData(), 0644), 0); },
         CR2_OptSkipExisting, refused, "no regular file"},
        {"this shot's, cut short", source, truncated(4096), CR2_OptSkipExisting, refused, "not of this shot"},
        {"this shot's, first directory of no entries", source, ifd0Count(0), CR2_OptSkipExisting, refused,
         "its first directory cannot be read"},
        {"this shot's, first directory claiming 65535 entries", source, ifd0Count(65535), CR2_OptSkipExisting, refused,
         "its first directory cannot be read"},
        // "Overwrite" whose DNG #1 cannot be replaced (read-only): the other shot's pair stays whole,
        // the job ending at its start.
        {"another shot's, read-only, overwrite", variant("serial2", [](Shot &s) { s.options.serial = "025021000999"; }),
         [](const QString &first) { QFile::setPermissions(first, QFile::ReadOwner); }, CR2_OptOverwrite, {1, 16},
         nullptr},
        // "Overwrite" refusing DNG #1 (a link) leaves DNG #2 alone too.
        {"a link, overwrite", QString(), [&](const QString &first) {
             ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), first));
         }, CR2_OptOverwrite, {1, 16}, nullptr},
    };
    int run = 0;
    for (const Case &c : cases) {
        const auto [out, first, second] = caseFolder(dir, ++run);
        if (!c.of.isEmpty() || !c.make) {
            ASSERT_TRUE(pairWritten(c.of.isEmpty() ? source : c.of, out)) << c.what;
            if (c.policy != CR2_OptOverwrite) {
                ASSERT_TRUE(QFile::remove(second)) << c.what;
            }
        }
        if (c.make)
            c.make(first);
        const QByteArray secondBefore = contentOf(second);

        QString log;
        const RunResult r = convertLogged({pairJob(c.by.isEmpty() ? source : c.by, out, c.policy, 0)}, log);

        ASSERT_EQ(r.finished, 1) << c.what;
        EXPECT_EQ(r.codes.at(0), c.codes) << c.what << "\n" << log.toStdString();
        const bool written = c.codes.back() == ProgressJobEnd;
        if (written) {
            EXPECT_TRUE(oracle::dcrawFrame(second).width > 0) << c.what;
        } else {
            EXPECT_EQ(contentOf(second), secondBefore) << c.what << ": DNG #2 left as it was";
            EXPECT_EQ(r.texts.at(0).back(), "IMG_0001-1.dng") << c.what;
        }
        if (c.reason) {
            EXPECT_TRUE(log.contains("gets no DNG #2 beside") && log.contains(c.reason))
                << c.what << ": " << log.toStdString();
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

namespace {

// What is at path, to tell whether it was touched: its kind, and a file's bytes or a link's target.
QString stateOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("nothing");
    if (S_ISLNK(st.st_mode))
        return "link to " + QFileInfo(path).symLinkTarget();
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("mode %1").arg(st.st_mode & S_IFMT);
    return QStringLiteral("file %1 %2").arg(st.st_ino).arg(QString::fromLatin1(contentOf(path).toHex().left(64)));
}

} // namespace

// DNG #1 is written beside a DNG #2 that its job will not replace only when that DNG #2 is of the
// same shot; under "Overwrite" both targets are looked at before either is replaced, and a link or
// a file that cannot be replaced at DNG #2's ends the job at its start.
TEST(DngPairs, FirstDngOnlyBesideASecondOfTheSameShot)
{
    if (!oracle::haveTool("exiftool"))
        GTEST_SKIP() << "exiftool is needed";
    QTemporaryDir dir;
    const QString source = writeShot(dir.filePath("card1/IMG_0001.CR2"), shotA());
    const QString other = writeShot(dir.filePath("card2/IMG_0001.CR2"), shotB());
    const QString elsewhere = dir.filePath("elsewhere.dng");
    ASSERT_TRUE(QFile::copy(source, elsewhere));
    struct Case
    {
        const char *what;
        quint32 policy;
        QString pairOf;       // the source whose pair is there before the job
        bool firstRemoved;    // and its DNG #1 taken away
        std::function<void(const QString &second)> make; // what is put at DNG #2's path instead
        std::vector<int> codes;
        const char *reason; // what the debug log names
    };
    const auto replaced = [](const std::function<void(const QString &)> &put) {
        return [put](const QString &second) {
            ASSERT_TRUE(QFile::remove(second));
            put(second);
        };
    };
    const std::vector<int> skipped{1, 2, 3, 4, 7, 9, 5, 6, 16};
    const Case cases[] = {
        {"skip, another shot's DNG #2", CR2_OptSkipExisting, other, true, nullptr, {1, 2, 16}, "gets no DNG #1 beside"},
        {"no policy, another shot's DNG #2", 0, other, true, nullptr, {1, 2, 23}, "serial 025021000456 there"},
        {"skip, this shot's DNG #2", CR2_OptSkipExisting, source, true, nullptr, skipped, nullptr},
        {"no policy, this shot's DNG #2", 0, source, true, nullptr, {1, 2, 3, 4, 7, 9, 5, 6, 23}, nullptr},
        {"overwrite, DNG #2 a link", CR2_OptOverwrite, other, false,
         replaced([&](const QString &second) { ASSERT_TRUE(QFile::link(elsewhere, second)); }), {1, 16},
         "cannot be replaced: it is a symbolic link"},
        {"overwrite, DNG #2 a dangling link", CR2_OptOverwrite, other, false,
         replaced([&](const QString &second) { ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), second)); }), {1, 16},
         "cannot be replaced: it is a symbolic link"},
        {"overwrite, DNG #2 a pipe", CR2_OptOverwrite, other, false,
         replaced([](const QString &second) { ASSERT_EQ(::mkfifo(QFile::encodeName(second).constData(), 0644), 0); }),
         {1, 16}, "cannot be replaced: it is no regular file"},
        {"overwrite, DNG #2 a folder", CR2_OptOverwrite, other, false,
         replaced([](const QString &second) { ASSERT_TRUE(QDir().mkdir(second)); }), {1, 16},
         "cannot be replaced: it is no regular file"},
        {"overwrite, DNG #2 read-only", CR2_OptOverwrite, other, false,
         [](const QString &second) { ASSERT_TRUE(QFile::setPermissions(second, QFile::ReadOwner)); }, {1, 16},
         "cannot be replaced: it is read-only"},
    };
    int run = 0;
    for (const Case &c : cases) {
        const auto [out, first, second] = caseFolder(dir, ++run);
        ASSERT_TRUE(pairWritten(c.pairOf, out)) << c.what;
        if (c.firstRemoved) {
            ASSERT_TRUE(QFile::remove(first)) << c.what;
        }
        if (c.make)
            c.make(second);
        const QString firstBefore = stateOf(first), secondBefore = stateOf(second);

        QString log;
        const RunResult r = convertLogged({jobFor(source, out, Base | c.policy, 0)}, log);

        ASSERT_EQ(r.finished, 1) << c.what;
        EXPECT_EQ(r.codes.at(0), c.codes) << c.what << "\n" << log.toStdString();
        EXPECT_EQ(stateOf(second), secondBefore) << c.what << ": DNG #2 left as it was";
        if (c.codes.back() == ProgressAlreadyExists) {
            EXPECT_EQ(r.texts.at(0).back(), "IMG_0001-2.dng") << c.what;
        }
        if (c.codes.size() > 3) {
            EXPECT_EQ(shotsIn(out)["IMG_0001-1.dng"], shotA().identity()) << c.what;
            EXPECT_TRUE(pairsOfOneShot(shotsIn(out))) << c.what;
        } else {
            EXPECT_EQ(stateOf(first), firstBefore) << c.what << ": DNG #1 left as it was";
        }
        if (c.reason) {
            EXPECT_TRUE(log.contains(c.reason)) << c.what << ": " << log.toStdString();
        }
        QFile::setPermissions(second, QFile::ReadOwner | QFile::WriteOwner);
    }
}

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
    const QString source = writeShot(dir.filePath("card1/IMG_0001.CR2"), shotA());
    const QString other = writeShot(dir.filePath("card2/IMG_0001.CR2"), shotB());
    // A next run's source, of other names.
    const QString next = dir.filePath("card1/IMG_0002.CR2");
    ASSERT_TRUE(QFile::copy(source, next));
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
        seams.namingHook = [&](dng_naming_call) {
            // The first naming call once the new DNG #2 is at its path: DNG #1's.
            if (failed || contentOf(f.second) == secondBefore)
                return;
            failed = true;
            const QString put = f.out + "/stranger";
            ASSERT_TRUE(writeBytes(put, std::vector<uint8_t>(stranger.begin(), stranger.end())));
            ASSERT_EQ(::rename(QFile::encodeName(put).constData(), QFile::encodeName(f.second).constData()), 0);
            ThrowDngError(dng_error_write_file, "Cannot replace file: Input/output error");
        };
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

// Two programs convert two cards' IMG_0001.CR2 into one folder under "Overwrite". One is held
// after its DNG #1 is named, or with its DNG #2 complete and not yet named, while the other writes
// whole pairs: one, or on a fresh ext4 three of three more shots one after another, where a
// later DNG #1 would take the held DNG #1's inode number were it freed. The held one names no
// DNG #2 beside another's DNG #1 and ends with 16.
TEST(DngPairs, TwoProcessesUnderOverwriteNeverMixAPair)
{
    if (!oracle::haveTool("exiftool"))
        GTEST_SKIP() << "exiftool is needed";
    QTemporaryDir dir;
    const QString heldSource = writeShot(dir.filePath("card1/IMG_0001.CR2"), shotA());
    std::string notTried;
    std::vector<Shot> others{shotB(), shotB(), shotB()};
    others[1].options.seed = 5;
    others[1].options.serial = "025021000457";
    others[2].options.seed = 6;
    others[2].options.serial = "025021000458";
    QStringList otherSources;
    for (size_t i = 0; i < others.size(); ++i)
        otherSources << writeShot(dir.filePath(QStringLiteral("card%1/IMG_0001.CR2").arg(i + 2)), others[i]);
    struct Case
    {
        const char *hold;
        int pairs; // whole pairs written meanwhile, of the other shots in turn
        bool freshExt4;
    };
    const Case cases[] = {{"named/1", 1, false}, {"synced/2", 1, false}, {"named/1", 3, true}};
    LoopMount ext4("ext4");
    int run = 0;
    for (const Case &c : cases) {
        const std::string what = std::string(c.hold) + ", " + std::to_string(c.pairs) + " pairs meanwhile";
        if (c.freshExt4 && !ext4.mounted()) {
            notTried = what + ": no ext4 could be mounted here: " + ext4.why().toStdString();
            continue;
        }
        const QString out = (c.freshExt4 ? ext4.path() : dir.path()) + QStringLiteral("/out-%1").arg(++run);
        ASSERT_TRUE(QDir().mkpath(out));
        const QString release = dir.filePath(QStringLiteral("release-%1").arg(run));
        const QString result = dir.filePath(QStringLiteral("result-%1").arg(run));
        const pid_t child = startChild(
            "DngPairsChild.Run",
            {"PAIRS_SOURCE=" + heldSource.toStdString(), "PAIRS_OUT=" + out.toStdString(),
             "PAIRS_POLICY=" + std::to_string(CR2_OptOverwrite), "PAIRS_RESULT=" + result.toStdString(),
             "OMBRELIX_TEST_WRITE_HOLD=" + std::string(c.hold) + ":" + release.toStdString()});
        int status = 0;
        bool ended = false;
        waitUntil([&] { return QFile::exists(release + ".held") || (ended = childEnded(child, &status)); }, 120000);
        ASSERT_TRUE(QFile::exists(release + ".held")) << what << ": the child was not held, status " << status;

        struct stat heldFirst;
        const bool firstThere = ::stat(QFile::encodeName(out + "/IMG_0001-1.dng").constData(), &heldFirst) == 0;
        bool numberBack = false;
        for (int i = 0; i < c.pairs; ++i) {
            const RunResult r = convert({jobFor(otherSources[i], out, Base | CR2_OptOverwrite, 1)}, 1);
            EXPECT_EQ(r.codes.at(1).back(), ProgressJobEnd) << what << ", pair " << i;
            struct stat st;
            numberBack = numberBack
                || (firstThere && ::stat(QFile::encodeName(out + "/IMG_0001-1.dng").constData(), &st) == 0
                    && st.st_ino == heldFirst.st_ino);
        }
        if (numberBack)
            std::cout << what << ": a later DNG #1 took the held one's inode number\n";
        QFile(release).open(QIODevice::WriteOnly);
        status = waitForChild(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << ": status " << status;

        const QStringList reports = QString::fromUtf8(contentOf(result)).split('\n');
        EXPECT_EQ(reports.filter(QRegularExpression(QStringLiteral("^%1 ").arg(ProgressDone2))), QStringList()) << what;
        EXPECT_EQ(reports.last(), QStringLiteral("%1 IMG_0001-1.dng").arg(ProgressAlreadyExists)) << what;
        std::map<QString, QString> found = shotsIn(out);
        EXPECT_EQ(entriesOf(out), (QStringList{"IMG_0001-1.dng", "IMG_0001-2.dng"})) << what;
        EXPECT_EQ(found["IMG_0001-1.dng"], others[size_t(c.pairs - 1)].identity()) << what;
        EXPECT_EQ(found["IMG_0001-2.dng"], others[size_t(c.pairs - 1)].identity()) << what;
    }
    if (!notTried.empty())
        GTEST_SKIP() << notTried;
}

// Two programs write a pair each into one exFAT folder, one through "OUT", the other through
// "out", while the folder lists itself as "Out". The first is held with a DNG's temporary open
// while the second cleans the folder and writes its pair: the second leaves the live temporary,
// and both pairs are written whole, each of its shot.
TEST(DngPairs, TwoProgramsThroughTwoSpellingsOfOneFolder)
{
    if (!oracle::haveTool("exiftool"))
        GTEST_SKIP() << "exiftool is needed";
    LoopMount exfat("exfat", 64);
    if (!exfat.mounted())
        GTEST_SKIP() << "exFAT could not be mounted here: " << exfat.why().toStdString();
    QTemporaryDir dir;
    const QString heldSource = writeShot(dir.filePath("card1/IMG_0001.CR2"), shotA());
    const QString otherSource = writeShot(dir.filePath("card2/IMG_0002.CR2"), shotB());
    const std::vector<int> written{1, 2, 3, 4, 7, 9, 5, 6, 8, 10, 11};
    int run = 0;
    for (const char *hold : {"opened/1", "written/2"}) {
        const QString folder = exfat.path() + QStringLiteral("/Out%1").arg(++run);
        ASSERT_TRUE(QDir().mkpath(folder)) << hold;
        const QString release = dir.filePath(QStringLiteral("release-%1").arg(run));
        const QString result = dir.filePath(QStringLiteral("result-%1").arg(run));
        const pid_t child = startChild(
            "DngPairsChild.Run",
            {"PAIRS_SOURCE=" + heldSource.toStdString(), "PAIRS_OUT=" + (exfat.path() + QStringLiteral("/OUT%1").arg(run)).toStdString(),
             "PAIRS_RESULT=" + result.toStdString(), "OMBRELIX_TEST_WRITE_HOLD=" + std::string(hold) + ":" + release.toStdString()});
        int status = 0;
        waitUntil([&] { return QFile::exists(release + ".held") || childEnded(child, &status); }, 120000);
        ASSERT_TRUE(QFile::exists(release + ".held")) << hold << ": the child was not held, status " << status;

        const RunResult r = convert({jobFor(otherSource, exfat.path() + QStringLiteral("/out%1").arg(run), Base | CR2_OptSkipExisting, 1)}, 1);
        EXPECT_EQ(r.codes.at(1), written) << hold;
        QFile(release).open(QIODevice::WriteOnly);
        status = waitForChild(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << hold << ": status " << status;

        const QStringList reports = QString::fromUtf8(contentOf(result)).split('\n');
        QStringList codes;
        for (const QString &line : reports)
            codes << line.section(' ', 0, 0);
        EXPECT_EQ(codes.join(' ').toStdString(), "1 2 3 4 7 9 5 6 8 10 11") << hold << ": " << reports.join(", ").toStdString();
        std::map<QString, QString> found = shotsIn(folder);
        EXPECT_EQ(entriesOf(folder), (QStringList{"IMG_0001-1.dng", "IMG_0001-2.dng", "IMG_0002-1.dng", "IMG_0002-2.dng"}))
            << hold << ": " << listed(found);
        EXPECT_EQ(found["IMG_0001-1.dng"], shotA().identity()) << hold;
        EXPECT_EQ(found["IMG_0001-2.dng"], shotA().identity()) << hold;
        EXPECT_EQ(found["IMG_0002-1.dng"], shotB().identity()) << hold;
        EXPECT_EQ(found["IMG_0002-2.dng"], shotB().identity()) << hold;
    }
}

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
