// End-to-end conversion through the real controller and worker threads on generated raw files,
// with the DNG contents checked by dcraw and exiftool.

#include "common/file_size_limit.h"
#include "common/oracle.h"
#include "common/warning_log.h"
#include "conversion_run.h"
#include "cr2/cr2_fixture.h"
#include "cr3_fixture.h"
#include "engine/cpu_budget.h"
#include "engine/processing_controller.h"
#include "engine/progress_codes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

// Folder of the helper programs, fixed at build time by a compile definition. SetUp() looks for
// rawfixture in it.
const QString kTools = QStringLiteral(OMBRELIX_TEST_TOOLS_DIR);

// A CR2 fixture written in place, with the facts it was made from.
struct Cr2Source
{
    // frame() takes the width and height from here and the samples from facts, so the two must
    // come from one makeCr2Fixture() call, as writeCr2() sees to.
    Cr2FixtureOptions options;
    Cr2Fixture facts;
    // Gives one frame as the image that oracle::samplesMatch() compares a DNG with. i counts from
    // 0, while the DNG names count from 1, so frame(1) belongs to "-2.dng". at() throws on an
    // index the fixture has no frame for.
    oracle::Pgm frame(int i) const { return {options.width, options.height, facts.frames.at(size_t(i))}; }
};

// Builds the CR2 in this process instead of through rawfixture, so the test holds the very samples
// that went into the file. The checks are EXPECT, as ASSERT cannot be used in a function that
// returns a value: after a failure the test runs on with whatever facts were filled in.
Cr2Source writeCr2(const QString &path, uint32_t seed, int bits = 14)
{
    Cr2Source s;
    s.options.seed = seed;
    s.options.bits = bits;
    std::string error;
    EXPECT_TRUE(makeCr2Fixture(s.options, s.facts, error)) << error;
    EXPECT_TRUE(writeBytes(path, s.facts.file));
    return s;
}

// Each test gets its own object and with it its own temporary folder, removed with everything in
// it when the test ends. Sources lie directly in that folder and DNGs in "out" below it, so a
// listing of out() shows nothing but what conversions or the test put there.
class ConversionTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so a build without rawfixture gives
    // one clear message instead of many follow-on failures.
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(kTools + "/rawfixture").isExecutable()) << "rawfixture not built";
        QDir().mkpath(out());
    }
    // Only joins the names and creates nothing. A test that wants a subfolder has to make it
    // first.
    QString path(const QString &rel) const { return tmp.filePath(rel); }
    QString out() const { return tmp.filePath("out"); }
    QTemporaryDir tmp;
};

// Options that most tests start from. No frame option is set, which gives the second frame only,
// and no policy for existing files, which ends a job with code 23 if its DNG is already there.
constexpr quint32 Base = CR2_OptCompress | CR2_OptStandardProfile;

// Runs one job per table row and compares the whole list of progress codes, so a step left out,
// repeated or moved fails as much as a wrong outcome.
TEST_F(ConversionTest, ProgressCodeSequences)
{
    const QString cr2 = makeCr2(path("IMG_0001.CR2"));
    const QString cool = makeCr2(path("IMG_0002.CR2"), {"--bits", "15"}); // white above 16383: never overexposed
    const QString dim = makeCr2(path("IMG_0003.CR2"), {"--bits", "12"});  // camera white 4095
    const QString narrow = makeCr2(path("IMG_0005.CR2"), {"--width", "1022", "--height", "560"});
    const QString smallest = makeCr2(path("IMG_0006.CR2"), {"--width", "1024", "--height", "512"});
    QFile notTiff(path("IMG_0004.CR2"));
    ASSERT_TRUE(notTiff.open(QIODevice::WriteOnly));
    notTiff.write(QByteArray(4096, 'x'));
    notTiff.close();
    // Put in place of a source after its analysis: never opened in a way that waits for a writer.
    const QString pipe = path("IMG_0007.CR2");
    ASSERT_EQ(::mkfifo(pipe.toUtf8().constData(), 0644), 0);

    // One job and its expected reports. If existing is empty, nothing is put into the output
    // folder and kind has no effect.
    struct Case
    {
        const char *what;
        QString source;
        quint32 options;
        std::vector<int> codes;
        QString existing; // a file put at this output name first
        enum { File, ReadOnlyFile, Pipe } kind = File;
    };
    // The plain run is 1, 2, 5, 6, 8, 10, 11. Writing the first frame too adds 3, 4, 7, 9 before
    // the 5; the overexposure test alone adds just 3, 4, even where only the second frame is
    // wanted. A refused or skipped job stops at its reason and has no 11, while a failed write
    // puts 19 where 10 would be and still ends with 11.
    const std::vector<Case> cases = {
        {"second frame only", cr2, Base, {1, 2, 5, 6, 8, 10, 11}, {}},
        {"both frames", cr2, Base | CR2_OptBothFrames, {1, 2, 3, 4, 7, 9, 5, 6, 8, 10, 11}, {}},
        {"second only, overexposed", cr2, Base | CR2_OptOnlyOverexposed, {1, 2, 3, 4, 5, 6, 8, 10, 11}, {}},
        {"both, overexposed", cr2, Base | CR2_OptBothFrames | CR2_OptOnlyOverexposed,
         {1, 2, 3, 4, 7, 9, 5, 6, 8, 10, 11}, {}},
        {"second only, not overexposed", cool, Base | CR2_OptOnlyOverexposed, {1, 2, 3, 4, 15}, {}},
        {"both, not overexposed", cool, Base | CR2_OptBothFrames | CR2_OptOnlyOverexposed, {1, 2, 3, 4, 14, 15}, {}},
        {"camera white below 4096", dim, Base, {1, 2, 21}, {}},
        {"CR2 that is no TIFF", notTiff.fileName(), Base, {1, 2, 21}, {}},
        {"frame 1022 wide", narrow, Base, {1, 2, 21}, {}},
        {"frame of exactly 1024 x 512", smallest, Base, {1, 2, 5, 6, 8, 10, 11}, {}},
        // What is there is no DNG of this shot: the other DNG of the pair is not put beside it.
        {"first target exists, skip", cr2, Base | CR2_OptBothFrames | CR2_OptSkipExisting, {1, 16, 2, 16},
         "IMG_0001-1.dng"},
        {"second target exists, skip", cr2, Base | CR2_OptBothFrames | CR2_OptSkipExisting, {1, 2, 16},
         "IMG_0001-2.dng"},
        {"second only exists, overwrite", cr2, Base | CR2_OptOverwrite, {1, 12, 2, 5, 6, 12, 8, 10, 11}, "IMG_0001-2.dng"},
        {"second only exists, numbered", cr2, Base | CR2_OptNumbered, {1, 2, 5, 6, 8, 10, 11}, "IMG_0001-2.dng"},
        {"existing, no policy", cr2, Base, {1, 23}, "IMG_0001-2.dng"},
        {"source is a pipe", pipe, Base, {1, 2, 21}, {}},
        {"target is a pipe, overwrite", cr2, Base | CR2_OptOverwrite, {1, 12, 2, 5, 6, 12, 8, 19, 11},
         "IMG_0001-2.dng", Case::Pipe},
        {"read-only target, overwrite", cr2, Base | CR2_OptOverwrite, {1, 12, 2, 5, 6, 12, 8, 19, 11},
         "IMG_0001-2.dng", Case::ReadOnlyFile},
    };
    for (const Case &c : cases) {
        // The folder is emptied before each case, as the sources repeat: a DNG left by the case
        // before would count as an existing file and change the codes.
        QDir(out()).removeRecursively();
        QDir().mkpath(out());
        // Nothing reads from this pipe, so a plain blocking open for writing would hang the run
        // instead of failing it.
        if (c.kind == Case::Pipe) {
            ASSERT_EQ(::mkfifo((out() + "/" + c.existing).toUtf8().constData(), 0644), 0);
        } else if (!c.existing.isEmpty()) {
            QFile f(out() + "/" + c.existing);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("old");
            // Permissions are checked when a file is opened, so taking the write right away now
            // does not stop the text already buffered in f from reaching the disk when f closes at
            // the end of this block, before the conversion starts.
            if (c.kind == Case::ReadOnlyFile)
                f.setPermissions(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        }
        // 7 is the group id that the reports come back under. It differs from 0 so that a report
        // with a default id would be noticed: codes.at(7) throws if nothing came under 7.
        const RunResult r = convert({jobFor(c.source, out(), c.options, 7)});
        // The run has to end exactly once whatever becomes of its job, refusals included.
        EXPECT_EQ(r.finished, 1) << c.what;
        EXPECT_EQ(r.codes.at(7), c.codes) << c.what;
        // A pipe exists but is no regular file, so this fails both if the pipe was removed and if
        // a DNG was put in its place.
        if (c.kind == Case::Pipe) { // left as it was
            const QFileInfo target(out() + "/" + c.existing);
            EXPECT_TRUE(target.exists() && !target.isFile()) << c.what;
        }
        // The old content must survive under every policy but overwrite, and under overwrite too
        // if the file was read-only. The pipe case is an overwrite case of another kind and so
        // stays out, which matters because opening the pipe for reading here would block.
        if (c.kind == Case::ReadOnlyFile || (!c.existing.isEmpty() && !(c.options & CR2_OptOverwrite))) {
            QFile f(out() + "/" + c.existing);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), QByteArray("old")) << c.what;
        }
        // IMG_0001-2.dng was taken by the old file, so the new DNG has to be found under the
        // number (1).
        if (c.options & CR2_OptNumbered) {
            EXPECT_TRUE(QFileInfo::exists(out() + "/IMG_0001-2-(1).dng"));
        }
    }
}

TEST_F(ConversionTest, DngsHoldExactlyTheirFramesSamples)
{
    if (!oracle::haveTool("dcraw"))
        GTEST_SKIP() << "dcraw is needed";
    const Cr2Source source = writeCr2(path("IMG_0001.CR2"), 5);
    const Cr2Fixture &f = source.facts;
    // With equal frames the test could not tell a DNG holding the wrong frame from a right one.
    ASSERT_NE(f.frames.at(0), f.frames.at(1));
    // The samples must come out the same with and without compression, and so must the codes.
    for (quint32 compress : {0u, quint32(CR2_OptCompress)}) {
        QDir(out()).removeRecursively();
        QDir().mkpath(out());
        const RunResult r =
            convert({jobFor(path("IMG_0001.CR2"), out(), compress | CR2_OptStandardProfile | CR2_OptBothFrames, 0)});
        ASSERT_EQ(r.codes.at(0), (std::vector<int>{1, 2, 3, 4, 7, 9, 5, 6, 8, 10, 11}));
        for (int frame : {0, 1}) {
            // Frame 0 is in IMG_0001-1.dng and frame 1 in IMG_0001-2.dng, hence the + 1.
            const oracle::Pgm written = oracle::dcrawFrame(out() + QStringLiteral("/IMG_0001-%1.dng").arg(frame + 1));
            // right and bottom are the last column and row inside the area, not one past it. An
            // area from column 10 to column 19 is 19 - 10 + 1 = 10 wide.
            EXPECT_EQ(written.width, f.right - f.left + 1);
            EXPECT_EQ(written.height, f.bottom - f.top + 1);
            // The DNG holds only the area, so its sample (0, 0) is compared with the one at row
            // top, column left of the full source frame.
            EXPECT_TRUE(oracle::samplesMatch(written, source.frame(frame), {f.top, f.left}))
                << "frame " << frame << " compress " << compress;
        }
    }
}

// Checks the level and exposure tags of both DNGs with exiftool for each choice of white level,
// and the samples of the second DNG where black was subtracted.
TEST_F(ConversionTest, BlackSubtractionWhiteLevelsAndHalvedExposure)
{
    if (!oracle::haveTool("dcraw") || !oracle::haveTool("exiftool"))
        GTEST_SKIP() << "dcraw and exiftool are needed";
    // The frames and black levels kept in source are needed below to work out the samples expected
    // after subtraction. With 13 bits the camera white is 2^13 - 1 = 8191, clearly apart from the
    // 16383 that an option can ask for.
    const Cr2Source source = writeCr2(path("IMG_0001.CR2"), 1, 13); // camera white 8191, black 128 + ...
    const Cr2Fixture &f = source.facts;
    const QString cr2 = path("IMG_0001.CR2");
    // white is the WhiteLevel expected in both DNGs; subtracted says whether their BlackLevel must
    // be zero.
    struct Case { quint32 options; int white; bool subtracted; };
    // CR2_OptWhite16383 takes effect only on its own or with black subtraction: beside
    // CR2_OptNormalWhite or CR2_OptWhiteFromData the level stays 8191. Subtracting black lowers
    // the white level with the samples, so 8191 becomes 8062 and 16383 becomes 16254.
    const Case cases[] = {
        {0, 8191, false},
        {CR2_OptSpecularWhite, 8191, false},
        {CR2_OptNormalWhite | CR2_OptWhite16383, 8191, false},
        {CR2_OptWhite16383, 16383, false},
        {CR2_OptWhiteFromData | CR2_OptWhite16383, 8191, false},
        {CR2_OptSubtractBlack, 8191 - 129, true},
        {CR2_OptSubtractBlack | CR2_OptWhite16383, 16383 - 129, true},
    };
    for (const Case &c : cases) {
        QDir(out()).removeRecursively();
        QDir().mkpath(out());
        const RunResult r = convert({jobFor(cr2, out(), Base | CR2_OptBothFrames | CR2_OptHalveExposure | c.options, 0)});
        // Only the end is checked, as the order of codes is not the matter here. A job that was
        // refused would leave no DNGs for exiftool to read.
        ASSERT_EQ(r.codes.at(0).back(), ProgressJobEnd);
        const QString first = out() + "/IMG_0001-1.dng", second = out() + "/IMG_0001-2.dng";
        const std::vector<oracle::Tags> tags =
            oracle::exiftoolTags({first, second}, {"WhiteLevel", "ExposureTime", "BlackLevel"});
        // The tags come in the order the files were given, so tags[0] is IMG_0001-1.dng.
        const oracle::Tags &one = tags[0], &two = tags[1];
        EXPECT_EQ(two.value("WhiteLevel").toInt(), c.white) << std::hex << c.options;
        EXPECT_EQ(one.value("WhiteLevel").toInt(), c.white) << std::hex << c.options;
        // Comparing doubles for equality works here because 0.008 read from text and 1.0 / 125
        // both round to the same nearest double.
        EXPECT_EQ(one.value("ExposureTime").toDouble(), 1.0 / 125);
        // Halving applies to the second DNG alone: 1/125 s becomes 1/250 s there, while the first
        // keeps the time of the source.
        EXPECT_EQ(two.value("ExposureTime").toDouble(), 1.0 / 250);
        // BlackLevel can hold several numbers parted by spaces. As black levels are not negative,
        // their sum is 0 only when each of them is 0. toInt() gives 0 for a part that is no whole
        // number.
        int blackSum = 0;
        for (const QString &v : two.value("BlackLevel").split(' '))
            blackSum += v.toInt();
        EXPECT_EQ(blackSum == 0, c.subtracted) << std::hex << c.options;
        if (!c.subtracted)
            continue;
        // R G1 / G2 B of the fixture, RGGB from row 0.
        oracle::Placement at{f.top, f.left, {{f.black[0], f.black[1]}, {f.black[2], f.black[3]}}};
        // The written samples are lower than the source by the black level of their place in the 2
        // x 2 colour pattern, so samplesMatch() is given the four levels along with the offset of
        // the area.
        EXPECT_TRUE(oracle::samplesMatch(oracle::dcrawFrame(second), source.frame(1), at)) << std::hex << c.options;
    }
}

// Nine jobs on three workers, so workers have to come back for more jobs. Each file has its own
// seed and its own output name, which keeps the jobs independent of each other.
TEST_F(ConversionTest, MoreFilesThanWorkersAllConvert)
{
    CR2_job_list jobs;
    for (int i = 0; i < 9; ++i)
        jobs << jobFor(makeCr2(path(QStringLiteral("IMG_%1.CR2").arg(i)), {"--seed", QString::number(i + 1)}), out(),
                       Base | CR2_OptSkipExisting, i);
    const RunResult r = convert(jobs, 3);
    EXPECT_EQ(r.finished, 1);
    // A job that reported nothing would have no entry, and at(i) in the loop below would then
    // throw instead of failing the check.
    ASSERT_EQ(r.codes.size(), 9u);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(r.codes.at(i), (std::vector<int>{1, 2, 5, 6, 8, 10, 11})) << i;
        // A rough lower bound that catches a DNG which is empty or broken off early; it says
        // nothing about the content.
        EXPECT_TRUE(QFileInfo(out() + QStringLiteral("/IMG_%1-2.dng").arg(i)).size() > 100000) << i;
    }
}

// Drives the controller directly instead of through convert(), because pause() and resume() have
// to be called in the middle of a run.
TEST_F(ConversionTest, PauseAndResumeARun)
{
    CR2_job_list jobs;
    for (int i = 0; i < 6; ++i)
        jobs << jobFor(makeCr2(path(QStringLiteral("IMG_%1.CR2").arg(i)), {"--seed", QString::number(i + 1)}), out(),
                       Base | CR2_OptSkipExisting, i);
    OMBR_ProcessingController controller(4);
    controller.setRuningThreads(2);
    std::vector<std::string> events;
    std::map<int, std::vector<int>> codes;
    // Declared after everything the handlers capture and so destroyed first. That cuts the
    // connections before codes, events and the controller go away.
    QObject context;
    // Queued connections run the handlers on this thread while processEventsUntil() handles
    // events, so codes and events need no lock although the work is done on other threads.
    QObject::connect(&controller, &OMBR_ProcessingController::itemProgress, &context,
                     [&](int code, int group, const QString &) { codes[group].push_back(code); }, Qt::QueuedConnection);
    QObject::connect(&controller, &OMBR_ProcessingController::processingPaused, &context,
                     [&](int q) { events.push_back("paused " + std::to_string(q)); }, Qt::QueuedConnection);
    // The queue is set going again from this handler, so runQueue() follows the resumed signal and
    // not merely the call of resume().
    QObject::connect(&controller, &OMBR_ProcessingController::processingResumed, &context,
                     [&] { events.push_back("resumed"); controller.runQueue(); }, Qt::QueuedConnection);
    QObject::connect(&controller, &OMBR_ProcessingController::processingFinished, &context,
                     [&] { events.push_back("finished"); }, Qt::QueuedConnection);
    controller.submitQueue(jobs);
    controller.runQueue();
    // No events are handled between runQueue() and pause(), so only the first two jobs, one for
    // each running thread, have been started by now.
    controller.pause();
    ASSERT_TRUE(processEventsUntil([&] { return !events.empty(); }, 60000));
    // Of six jobs two were started, which leaves 6 - 2 = 4 waiting.
    EXPECT_EQ(events, (std::vector<std::string>{"paused 4"}));
    // The pause is reported only once the jobs already started are through, so both of their DNGs
    // are there and no third one is.
    EXPECT_EQ(QDir(out()).entryList(QDir::Files).size(), 2);
    controller.resume();
    // Waits for the number of events only; the check after it compares their order.
    ASSERT_TRUE(processEventsUntil([&] { return events.size() == 3; }, 60000));
    EXPECT_EQ(events, (std::vector<std::string>{"paused 4", "resumed", "finished"}));
    EXPECT_EQ(QDir(out()).entryList(QDir::Files).size(), 6);
    // A run with a pause gives each job the same codes as one without, so no job was started twice
    // or dropped. codes[i] makes an empty list for a job that never reported, which then fails the
    // comparison.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(codes[i], (std::vector<int>{1, 2, 5, 6, 8, 10, 11})) << i;
}

// Two inputs that want one output name, on two workers at once: one file each, never one
// file twice.
TEST_F(ConversionTest, SameOutputNameFromTwoInputs)
{
    // The name of a DNG comes from the name of its source, without the folder, so a/IMG_1.CR2 and
    // b/IMG_1.CR2 both ask for IMG_1-2.dng.
    QDir().mkpath(path("a"));
    QDir().mkpath(path("b"));
    const QString one = makeCr2(path("a/IMG_1.CR2"), {"--seed", "1"});
    const QString two = makeCr2(path("b/IMG_1.CR2"), {"--seed", "2"});
    for (quint32 policy : {quint32(CR2_OptSkipExisting), quint32(CR2_OptNumbered), quint32(CR2_OptOverwrite)}) {
        QDir(out()).removeRecursively();
        QDir().mkpath(out());
        const RunResult r = convert({jobFor(one, out(), Base | policy, 0), jobFor(two, out(), Base | policy, 1)});
        const QStringList written = QDir(out()).entryList(QDir::Files);
        // entryList() sorts by name, and '-' comes before '.', so the numbered file stands first
        // in the expected list.
        if (policy == CR2_OptNumbered) {
            EXPECT_EQ(written, (QStringList{"IMG_1-2-(1).dng", "IMG_1-2.dng"}));
        } else {
            EXPECT_EQ(written, QStringList{"IMG_1-2.dng"});
            // Counted over both jobs, as either of them may be the one that gets the name first.
            int skipped = 0;
            for (const auto &job : r.codes) {
                skipped += std::count(job.second.begin(), job.second.end(), int(ProgressAlreadyExists));
                // The skip is the job's one report: no "no output name" after it.
                EXPECT_EQ(std::count(job.second.begin(), job.second.end(), int(ProgressNoOutputName)), 0) << policy;
            }
            // Under overwrite the second job may find the first one's file finished and replace it.
            if (policy == CR2_OptSkipExisting)
                EXPECT_EQ(skipped, 1);
            else
                EXPECT_LE(skipped, 1);
        }
    }
}

// A raw file under the other format's suffix still gets its own EXIF, read the way its format
// holds it.
TEST_F(ConversionTest, SourceExifFollowsTheFormatNotTheSuffix)
{
    if (!oracle::haveTool("exiftool"))
        GTEST_SKIP() << "exiftool is needed";
    // A CR2 under the suffix of a CR3, and below a CR3 under that of a CR2: a reader chosen by
    // suffix would go wrong on both.
    const QString cr2AsCr3 = makeCr2(path("IMG_0001.CR3"));
    int status = 0;
    const QString cr3AsCr2 = path("IMG_0002.CR2");
    oracle::runTool("rawfixture", {"cr3", cr3AsCr2}, &status);
    if (status != 0)
        GTEST_SKIP() << "rawfixture cannot write CR3 files in this build";
    const RunResult r = convert({jobFor(cr2AsCr3, out(), Base, 0), jobFor(cr3AsCr2, out(), Base, 1)});
    for (int job : {0, 1})
        EXPECT_EQ(r.codes.at(job), (std::vector<int>{1, 2, 5, 6, 8, 10, 11})) << job;
    // The fixtures record 1/125 s (CR2) and 1/100 s (CR3).
    EXPECT_EQ(oracle::exiftoolTags(out() + "/IMG_0001-2.dng", {"ExposureTime"}).value("ExposureTime").toDouble(), 1.0 / 125);
    EXPECT_EQ(oracle::exiftoolTags(out() + "/IMG_0002-2.dng", {"ExposureTime"}).value("ExposureTime").toDouble(), 0.01);
    EXPECT_EQ(oracle::exiftoolTags(out() + "/IMG_0001-2.dng", {"Make"}).value("Make"), "Canon");
}

// A write that fails part way (the file-size limit stands in for a full disk) leaves the
// existing DNG as it was and no partial file, and reports code 19. The pair there is this
// source's, so DNG #2 is still tried after DNG #1 failed.
TEST_F(ConversionTest, FailedWriteKeepsExistingFileAndLeavesNothingBehind)
{
    const QString cr2 = makeCr2(path("IMG_0001.CR2"));
    // Writes the pair that the second run is to replace. Compression is off in both runs, so the
    // second would write files of the same size as the first.
    ASSERT_EQ(convert({jobFor(cr2, out(), CR2_OptStandardProfile | CR2_OptBothFrames, 0)}).codes.at(0),
              (std::vector<int>{1, 2, 3, 4, 7, 9, 5, 6, 8, 10, 11}));
    std::map<QString, QByteArray> old;
    for (const char *name : {"IMG_0001-1.dng", "IMG_0001-2.dng"}) {
        QFile f(out() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        old[name] = f.readAll();
        // Both DNGs must be larger than the limit set below, or the second run would simply
        // succeed and test nothing.
        ASSERT_GT(old[name].size(), 100000) << name;
    }
    // The lambda keeps the limit object alive for this one convert() only, so it is gone before
    // the checks below.
    const RunResult r = [&] {
        const FileSizeLimit limit(100000);
        return convert({jobFor(cr2, out(), CR2_OptStandardProfile | CR2_OptBothFrames | CR2_OptOverwrite, 0)});
    }();

    // Each 19 stands where a good write reports 9 for the first DNG or 10 for the second. Each 12
    // belongs to an existing target under overwrite.
    EXPECT_EQ(r.codes.at(0), (std::vector<int>{1, 12, 2, 3, 4, 7, 19, 5, 6, 12, 8, 19, 11}));
    // Hidden entries and folders are listed too, so a temporary file left under a dotted name
    // would show up.
    EXPECT_EQ(QDir(out()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"IMG_0001-1.dng", "IMG_0001-2.dng"}));
    for (const char *name : {"IMG_0001-1.dng", "IMG_0001-2.dng"}) {
        QFile f(out() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), old[name]) << name;
    }
}

TEST_F(ConversionTest, AnalysisStates)
{
    const QString dual = makeCr2(path("dual.CR2"));
    const QString single = makeCr2(path("single.CR2"), {"--frames", "1"});
    const QString unsupported = makeCr2(path("old.CR2"), {"--model", "EOS 350D"});
    QFile in(dual);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    // Both words are five letters long, so every offset in the file stays valid and the make is
    // the only thing that changes.
    QByteArray otherMake = bytes;
    otherMake.replace("Canon", "Nokan");
    QFile nc(path("other.CR2"));
    ASSERT_TRUE(nc.open(QIODevice::WriteOnly));
    nc.write(otherMake);
    nc.close();
    QFile cut(path("cut.CR2"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // The first 300 bytes still begin like a CR2, but the data that its headers point to is gone.
    cut.write(bytes.left(300));
    cut.close();
    const QString pipe = path("pipe.CR2");
    ASSERT_EQ(::mkfifo(pipe.toUtf8().constData(), 0644), 0);
    QFile text(path("text.CR2"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("no raw file here");
    text.close();

    int status = 0;
    oracle::runTool("rawfixture", {"cr3", path("dual.CR3")}, &status);
    // Kept apart because the next call writes its own result to status.
    const bool cr3 = status == 0;
    oracle::runTool("rawfixture", {"cr3", path("single.CR3"), "--frames", "1"}, &status);

    struct Case { QString file; int state; };
    // The position in this list is the group id of the file, and the checks at the end use it: 0
    // is the dual file, 1 the single one, 2 the old camera. With eight entries here, the CR3 files
    // added below become 8 and 9.
    std::vector<Case> cases = {{dual, CR2_DualPixelRaw}, {single, CR2_NotDualPixelRaw}, {unsupported, CR2_UnsupportedCamera},
                               {nc.fileName(), CR2_UnsupportedCamera}, {cut.fileName(), CR2_Error},
                               {text.fileName(), CR2_Error}, {path("missing.CR2"), CR2_Error}, {pipe, CR2_Error}};
    if (cr3) {
        cases.push_back({path("dual.CR3"), CR2_DualPixelRaw});
        cases.push_back({path("single.CR3"), CR2_NotDualPixelRaw});
    }
    QList<CR2_data_item> items;
    for (const Case &c : cases) {
        CR2_data_item d;
        // The size before the item is added is its index, so ids run from 0 in the order of cases.
        d.groupId = items.size();
        d.filePath = c.file;
        items << d;
    }
    AnalysisResult analysis = analyse(items);
    ASSERT_TRUE(analysis.finished);
    std::map<int, CR2_data_item> &results = analysis.items;
    for (int i = 0; i < items.size(); ++i)
        EXPECT_EQ(results[i].detectionState, cases[size_t(i)].state) << cases[size_t(i)].file.toStdString();
    if (cr3) {
        EXPECT_EQ(results[8].model, "EOS R5");
        EXPECT_EQ(results[8].rawWidth, 1152);
        EXPECT_EQ(results[8].shotDate, QDateTime(QDate(2024, 6, 15), QTime(10, 21, 33)));
    }
    EXPECT_EQ(results[0].make, "Canon");
    EXPECT_EQ(results[0].model, "EOS 5D Mark IV");
    EXPECT_EQ(results[0].serial, "025021000123");
    EXPECT_EQ(results[0].rawWidth, 1088);
    EXPECT_EQ(results[0].rawHeight, 560);
    EXPECT_EQ(results[0].shotDate, QDateTime(QDate(2026, 12, 14), QTime(10, 20, 30)));
    EXPECT_EQ(results[2].model, "EOS 350D");
    // The model is filled in for an unsupported camera, but the size of the raw image stays 0, as
    // it does for the file with a single frame.
    EXPECT_EQ(results[2].rawWidth, 0);
    EXPECT_EQ(results[1].rawWidth, 0);
}

} // namespace

namespace {

// CR3 files: the DNG samples, as dcraw reads them, are the fixture's own frames.
TEST_F(ConversionTest, Cr3FilesSplitIntoTheirFrames)
{
    if (!oracle::haveTool("dcraw") || !oracle::haveTool("exiftool"))
        GTEST_SKIP() << "dcraw and exiftool are needed";
    fixture::cr3::Options options;
    options.seed = 3;
    const fixture::cr3::Result dual = fixture::cr3::build(options);
    // dual is already built, so this affects only the second file. The width and height in options
    // are still those of dual and are used for it below.
    options.frames = 1;
    const QString cr3 = path("IMG_0001.CR3"), single = path("IMG_0002.CR3");
    ASSERT_TRUE(writeBytes(cr3, dual.file));
    ASSERT_TRUE(writeBytes(single, fixture::cr3::build(options).file));

    const RunResult r = convert({jobFor(cr3, out(), Base | CR2_OptBothFrames | CR2_OptHalveExposure, 0),
                                 jobFor(single, out(), Base, 1)});
    EXPECT_EQ(r.codes.at(0), (std::vector<int>{1, 2, 3, 4, 7, 9, 5, 6, 8, 10, 11}));
    // A CR3 with one frame opens well enough at first; it is refused at code 5, when the second
    // frame is asked for. A file that cannot be used at all stops at 1, 2, 21.
    EXPECT_EQ(r.codes.at(1), (std::vector<int>{1, 2, 5, 21}));
    // The crop rectangle, cropInset inside the active area on every side, is the DNG's active area.
    const fixture::cr3::Facts &f = dual.facts;
    // top and left are where the DNG's first sample lies in the full frame.
    const int top = int(f.activeTop + f.cropInset), left = int(f.activeLeft + f.cropInset);
    // The active area reaches the right and bottom edges of the frame, so only the inset comes off
    // there, while left and top already include both the active offset and the inset.
    const int width = int(options.width - f.cropInset) - left, height = int(options.height - f.cropInset) - top;
    for (int frame : {0, 1}) {
        const oracle::Pgm written = oracle::dcrawFrame(out() + QStringLiteral("/IMG_0001-%1.dng").arg(frame + 1));
        EXPECT_EQ(written.width, width);
        EXPECT_EQ(written.height, height);
        const oracle::Pgm source{int(options.width), int(options.height), dual.frames[frame]};
        EXPECT_TRUE(oracle::samplesMatch(written, source, {top, left})) << "frame " << frame;
    }
    // The fixture records 1/100 s.
    const std::vector<oracle::Tags> t =
        oracle::exiftoolTags({cr3, out() + "/IMG_0001-1.dng", out() + "/IMG_0001-2.dng"}, {"ExposureTime", "Make"});
    // The source is read as well, which proves that 0.01 is what the file holds before the DNGs
    // are compared with it.
    EXPECT_EQ(t[0].value("ExposureTime").toDouble(), 0.01);
    EXPECT_EQ(t[1].value("ExposureTime").toDouble(), 0.01);
    // 1/100 s halved; the first DNG above keeps 0.01.
    EXPECT_EQ(t[2].value("ExposureTime").toDouble(), 0.005);
    EXPECT_EQ(t[2].value("Make"), "Canon");
}

// The cores a file gets change how its work is spread over threads, never the files it gives.
TEST_F(ConversionTest, SameFilesWhateverTheCoresGiven)
{
    const QString cr2 = makeCr2(path("IMG_0001.CR2"), {"--width", "1600", "--height", "1100", "--seed", "9"});
    int status = 0;
    const QString cr3 = path("IMG_0002.CR3");
    oracle::runTool("rawfixture", {"cr3", cr3, "--seed", "4"}, &status);
    QStringList sources{cr2};
    if (status == 0)
        sources << cr3;
    const quint32 options = Base | CR2_OptBothFrames | CR2_OptWhiteFromData | CR2_OptSubtractBlack;
    // The bytes of each DNG by number of cores and then by file name.
    std::map<int, std::map<QString, QByteArray>> files;
    for (int cores : {1, 2, 8}) {
        CpuBudget::shared().setCores(cores);
        QDir(out()).removeRecursively();
        QDir().mkpath(out());
        CR2_job_list jobs;
        for (int i = 0; i < sources.size(); ++i)
            jobs << jobFor(sources[i], out(), options, i);
        // With one worker the files are converted one after the other, so the core count is the
        // only thing that differs between the three runs.
        const RunResult r = convert(jobs, 1);
        for (int i = 0; i < sources.size(); ++i)
            EXPECT_EQ(r.codes.at(i), (std::vector<int>{1, 2, 3, 4, 7, 9, 5, 6, 8, 10, 11})) << cores << " cores";
        for (const QFileInfo &dng : QDir(out()).entryInfoList(QDir::Files)) {
            QFile f(dng.filePath());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            files[cores][dng.fileName()] = f.readAll();
        }
        // Two DNGs for each source. Together with the name check below this means that each run
        // gave the same set of files.
        EXPECT_EQ(files[cores].size(), size_t(2 * sources.size()));
    }
    // The budget is shared by the whole process, so the count forced here must not stay in force
    // for tests that run later.
    CpuBudget::shared().setCores(0);
    for (int cores : {2, 8})
        for (const auto &file : files[1]) {
            // Checked before the lookup, as operator[] would add an empty entry for a missing
            // name. The run on one core is the reference for the others.
            ASSERT_TRUE(files[cores].count(file.first)) << file.first.toStdString();
            // EXPECT_TRUE instead of EXPECT_EQ keeps gtest from printing two whole DNGs when they
            // differ.
            EXPECT_TRUE(files[cores][file.first] == file.second) << file.first.toStdString() << " on " << cores;
        }
}

TEST_F(ConversionTest, RefusalsGoToTheDebugLogWithTheirReason)
{
    const QString cr2 = makeCr2(path("IMG_0001.CR2"));
    QFile in(cr2);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    auto writeFile = [&](const QString &name, const QByteArray &data) {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return f.fileName();
    };
    // Reads an unsigned 16-bit number with the low byte first. The casts to uint8_t matter because
    // char may be signed: the bytes 69 87 must give 0x8769, and without them 87 would turn
    // negative.
    auto le16 = [&](int at) { return int(uint8_t(bytes[at])) | int(uint8_t(bytes[at + 1])) << 8; };
    // The Exif pointer of IFD0 given as a SHORT: our reader follows it, the DNG kit refuses it.
    QByteArray shortPointer = bytes;
    const int ifd0 = le16(4);
    // An IFD is a 2-byte count followed by entries of 12 bytes, each with its tag at byte 0 and
    // its type at byte 2. With the IFD at 16, entry 0 starts at 18 and its type is at 20. Tag
    // 0x8769 is 34665, the number in the expected message, and type 3 is SHORT. Setting the low
    // byte is enough, as the high byte of a type number is 0.
    for (int i = 0; i < le16(ifd0); ++i)
        if (le16(ifd0 + 2 + 12 * i) == 0x8769)
            shortPointer[ifd0 + 2 + 12 * i + 2] = 3;
    // The second frame's strip ends the file.
    const QString cutSecond = writeFile("IMG_0002.CR2", bytes.left(bytes.size() - 1000));
    // The letter x is byte 0x78, which is why the expected message names 78 78 78 78.
    const QString noRaw = writeFile("IMG_0003.CR2", QByteArray(4096, 'x'));
    const QString badExif = writeFile("IMG_0004.CR2", shortPointer);
    // A CR3 whose thumbnail claims more bytes than its box holds: converted, without previews.
    QByteArray cr3Bytes;
    {
        int status = 0;
        oracle::runTool("rawfixture", {"cr3", path("source.CR3"), "--seed", "5"}, &status);
        QFile f(path("source.CR3"));
        ASSERT_TRUE(status == 0 && f.open(QIODevice::ReadOnly));
        cr3Bytes = f.readAll();
    }
    // A box starts with its 4-byte size and then its 4-letter name, so the box begins 4 bytes
    // before the name. If the name is not found, indexOf() gives -1 and thmb is -5, which the
    // check after it catches.
    const int thmb = cr3Bytes.indexOf("THMB") - 4;
    ASSERT_GT(thmb, 0);
    // Writes 7F FF FF FF, which read with the high byte first is 2147483647, far more than the box
    // can hold.
    for (int i = 0; i < 4; ++i)
        cr3Bytes[thmb + 16 + i] = char(i == 0 ? 0x7F : 0xFF);
    const QString badThumbnail = writeFile("IMG_0005.CR3", cr3Bytes);
    // Read whole, but refused by the conversion's own checks: a frame too small, a white level
    // too low for the DNG's levels.
    const QString small = makeCr2(path("IMG_0006.CR2"), {"--width", "800", "--height", "400"});
    // Twelve bits give a camera white of 2^12 - 1 = 4095, one below the lowest level accepted.
    const QString lowWhite = makeCr2(path("IMG_0007.CR2"), {"--bits", "12"});

    // logged is a part of the expected line. Where it ends in a colon or "at", the details after
    // it are left open. A file with a bad thumbnail still converts with the normal codes, so there
    // the log line is the only sign of trouble.
    const struct
    {
        QString source;
        std::vector<int> codes;
        QString logged;
    } cases[] = {
        {cutSecond, {1, 2, 5, 21},
         "Raw reader: open of \"" + cutSecond + "\" (frame 1) refused: damaged or truncated raw data (-3): raw strip at "},
        {noRaw, {1, 2, 21},
         "Raw reader: open of \"" + noRaw + "\" (frame 0) refused: not a supported raw file (-2): "
         "no raw format starts with 78 78 78 78"},
        {badExif, {1, 2, 21}, "DNG kit: the EXIF of \"" + badExif + "\" refused: code 100006: Bad directory pointer: tag 34665 of type 3"},
        {badThumbnail, {1, 2, 5, 6, 8, 10, 11},
         "Raw reader: thumbnail of \"" + badThumbnail + "\" (frame 0) refused: the file has no thumbnail (-9): "},
        {small, {1, 2, 21}, "Conversion: \"" + small + "\" refused: frame 0 of 800 x 400 is smaller than 1024 x 512"},
        {lowWhite, {1, 2, 21}, "Conversion: \"" + lowWhite + "\" refused: its white level 4095 is below 4096"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        // A new log for each case, set up before the conversion, so lines from earlier files
        // cannot satisfy the check.
        WarningLog log;
        const RunResult r = convert({jobFor(c.source, out(), Base, 3)});
        EXPECT_EQ(r.codes.at(3), c.codes);
        // filter() keeps the lines that contain the text. Exactly one must be left: a refusal is
        // neither lost nor logged again further up.
        const QStringList lines = log.lines().filter(c.logged);
        EXPECT_EQ(lines.size(), 1) << log.lines().join('\n').toStdString();
    }
}

} // namespace

namespace {

// Reads the files directly in a folder into memory, keyed by name. One that cannot be opened is
// left out, so callers have to check the size or look for a name before they compare.
std::map<QString, QByteArray> filesIn(const QString &folder)
{
    std::map<QString, QByteArray> files;
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files)) {
        QFile f(info.filePath());
        if (f.open(QIODevice::ReadOnly))
            files[info.fileName()] = f.readAll();
    }
    return files;
}

} // namespace

// A worker keeps its frame buffers from file to file: nothing of a larger file before shows in
// the next file's DNGs.
TEST_F(ConversionTest, KeptBuffersLeaveNothingOfTheFileBefore)
{
    // The large frame has 2000 x 1400 = 2800000 samples and the small one 1600 x 1100 = 1760000,
    // so a kept buffer still holds over a million old samples past the end of the small frame.
    const QString large = makeCr2(path("IMG_0001.CR2"), {"--width", "2000", "--height", "1400", "--seed", "3"});
    const QString small = makeCr2(path("IMG_0002.CR2"), {"--width", "1600", "--height", "1100", "--seed", "9"});
    QStringList after{small};
    int status = 0;
    const QString cr3 = path("IMG_0003.CR3");
    oracle::runTool("rawfixture", {"cr3", cr3, "--seed", "4"}, &status);
    if (status == 0)
        after << cr3;
    const quint32 options = Base | CR2_OptBothFrames | CR2_OptSubtractBlack;

    // Holds the reference DNGs, apart from out(), since both runs use the same file names.
    const QString alone = path("alone");
    QDir().mkpath(alone);
    CR2_job_list fresh;
    for (int i = 0; i < after.size(); ++i)
        fresh << jobFor(after[i], alone, options, i);
    // One worker per file: each starts with nothing kept.
    for (const CR2_job_item &job : fresh)
        convert({job}, 1);

    // The large file goes first and takes group 0, so the files after it are numbered from 1.
    CR2_job_list jobs{jobFor(large, out(), options, 0)};
    for (int i = 0; i < after.size(); ++i)
        jobs << jobFor(after[i], out(), options, i + 1);
    // A single worker has to take all the files, or the small one might land on a worker that
    // never saw the large one.
    convert(jobs, 1);

    const std::map<QString, QByteArray> expected = filesIn(alone);
    const std::map<QString, QByteArray> written = filesIn(out());
    // Also guards the loop below, which would pass without comparing anything if the reference
    // conversions had written no files.
    EXPECT_EQ(expected.size(), size_t(2 * after.size()));
    // Goes through the reference files only, so the DNGs of the large file, which are in written
    // as well, are not compared.
    for (const auto &file : expected) {
        ASSERT_TRUE(written.count(file.first)) << file.first.toStdString();
        EXPECT_TRUE(written.at(file.first) == file.second) << file.first.toStdString();
    }
}
