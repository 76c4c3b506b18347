// Job option bits, mirrored folders, the output-folder rule and the job list builder.

#include "app/naming/filename_part.h"
#include "app/naming/job_builder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <bitset>

namespace {

// Each mask joins options of one kind. Comparing a masked result with a single flag therefore also
// shows that the other flags of that kind are off.
constexpr quint32 ExistingBits = CR2_OptSkipExisting | CR2_OptOverwrite | CR2_OptNumbered;
constexpr quint32 WhiteBits = CR2_OptNormalWhite | CR2_OptSpecularWhite | CR2_OptWhiteFromData | CR2_OptWhite16383;
constexpr quint32 FrameBits = CR2_OptSecondFrameOnly | CR2_OptBothFrames;

int bitCount(quint32 v) { return int(std::bitset<32>(v).count()); }

TEST(JobOptions, EveryCombinationOfChoicesAndPreferences)
{
    // Indexed by policy + 1, as the loop starts at -1. The values outside 0 to 2, here -1 and 3,
    // fall back to skipping existing files, the choice that 0 makes too.
    const quint32 existingOf[] = {CR2_OptSkipExisting, CR2_OptSkipExisting, CR2_OptOverwrite, CR2_OptNumbered,
                                  CR2_OptSkipExisting};
    // Indexed by dataMax + 1. The values outside 0 to 3, here -1 and 4, give specular white, which
    // is what 1 gives and not what 0 gives.
    const quint32 whiteOf[] = {CR2_OptSpecularWhite, CR2_OptNormalWhite, CR2_OptSpecularWhite,
                               CR2_OptWhiteFromData, CR2_OptWhite16383, CR2_OptSpecularWhite};
    int combinations = 0;
    for (int policy = -1; policy <= 3; ++policy)
        for (int method = 0; method <= 2; ++method)
            for (int checks = 0; checks < 4; ++checks)
                for (int compression = 0; compression <= 1; ++compression)
                    for (int subtract = 0; subtract <= 2; ++subtract)
                        for (int embed = 0; embed <= 1; ++embed)
                            for (int dataMax = -1; dataMax <= 4; ++dataMax) {
                                JobChoices c;
                                c.existingPolicy = policy;
                                c.processingMethod = method;
                                // checks packs both boxes into two bits: 0 is neither, 1 this one,
                                // 2 the next one and 3 both.
                                c.skipNotOverexposed = checks & 1;
                                c.adjustExif = checks & 2;
                                c.preferences = {{"DNGCompression", compression}, {"SubtractBlack", subtract},
                                                 {"EmbedStandardProfile", embed}, {"DNGDataMax", dataMax}};
                                const quint32 o = jobOptions(c);
                                ++combinations;
                                SCOPED_TRACE(::testing::Message() << policy << method << checks << compression
                                                                  << subtract << embed << dataMax);
                                EXPECT_EQ(o & ExistingBits, existingOf[policy + 1]);
                                EXPECT_EQ(o & WhiteBits, whiteOf[dataMax + 1]);
                                EXPECT_EQ(o & FrameBits, method == 0 ? CR2_OptSecondFrameOnly : CR2_OptBothFrames);
                                // The preference runs the other way round from the flag: 0 turns
                                // compression on.
                                EXPECT_EQ(bool(o & CR2_OptCompress), compression == 0);
                                // 1 and 2 both set the flag; the options do not tell them apart.
                                EXPECT_EQ(bool(o & CR2_OptSubtractBlack), subtract != 0);
                                EXPECT_EQ(bool(o & CR2_OptStandardProfile), embed != 0);
                                EXPECT_EQ(bool(o & CR2_OptOnlyOverexposed), bool(checks & 1));
                                EXPECT_EQ(bool(o & CR2_OptHalveExposure), bool(checks & 2));
                                // Nothing above the lowest 14 bits may be set, whatever the
                                // choices.
                                EXPECT_EQ(o & ~quint32(0x3fff), 0u);
                                ASSERT_EQ(bitCount(o & ExistingBits), 1);
                                ASSERT_EQ(bitCount(o & WhiteBits), 1);
                            }
    // Guards the loops themselves: with a bound changed by mistake, fewer than the 4320
    // combinations would pass unnoticed.
    EXPECT_EQ(combinations, 5 * 3 * 4 * 2 * 3 * 2 * 6);
}

// Zero is not the same as off: a missing "DNGCompression" turns compression on, and a missing
// "DNGDataMax" gives normal white, not the specular white of values out of range.
TEST(JobOptions, MissingPreferencesReadAsZero)
{
    // No preference at all: compressed, specular white never, normal white, no profile, no black.
    EXPECT_EQ(jobOptions(JobChoices()), CR2_OptSkipExisting | CR2_OptNormalWhite | CR2_OptCompress
                                            | CR2_OptSecondFrameOnly);
}

// Each test gets a temporary folder of its own, which QTemporaryDir removes with the fixture, so
// tests cannot see each other's files.
class FolderTree : public ::testing::Test
{
protected:
    // Creates the folder along with missing parents and returns its full path, for use in settings
    // and expected values.
    QString dir(const QString &rel)
    {
        const QString p = tmp.filePath(rel);
        QDir().mkpath(p);
        return p;
    }
    // Leaves an empty file behind: opening it for writing creates it, and f closes on return. The
    // check is an EXPECT because ASSERT cannot be used in a function that returns a value.
    QString file(const QString &rel)
    {
        const QString p = tmp.filePath(rel);
        QDir().mkpath(QFileInfo(p).path());
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return p;
    }
    QTemporaryDir tmp;
};

TEST_F(FolderTree, RelativeFolderNames)
{
    const QString in = dir("In");
    dir("In/2024/Trip");
    dir("in/Other");
    struct Case
    {
        QString root;
        QString folder;
        QStringList names;
    };
    // The names run from the root downwards: "In" and "In/2024/Trip" give "2024" and "Trip", and
    // the root itself gives none. A trailing slash and "." or ".." steps make no difference, and
    // the folder need not exist, as "missing/deeper" shows.
    const Case cases[] = {
        {in, in + "/2024/Trip", {"2024", "Trip"}},
        {in, in, {}},
        {in + "/", in + "/./2024/../2024", {"2024"}},
        {in, in + "/missing/deeper", {"missing", "deeper"}},
        // Case counts on this system: "in" is another folder, outside the root.
        {in, tmp.filePath("in/Other"), QDir(tmp.filePath("in/Other")).absolutePath().split('/', Qt::SkipEmptyParts)},
        // Outside the root the climb ends at the file-system root.
        {in, "/", {}},
        {in, "/usr/lib", {"usr", "lib"}},
        {"/", "/usr/lib", {"usr", "lib"}},
        {"/", "/", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(relativeFolderNames(QDir(c.root), QDir(c.folder)), c.names) << c.folder.toStdString();
}

TEST_F(FolderTree, OutputLocationRule)
{
    const QString out = dir("Out");
    const QString plainFile = file("notAFolder");
    struct Case
    {
        int mode;
        QString folder;
        QString title;
        QString text;
    };
    const QString title = "Output folder not specified";
    // Mode 0 passes without regard to the folder, even a missing one. Mode 1 needs a folder that
    // is set, exists and is a directory; an empty setting gets a text of its own, the other two
    // share one that names the path.
    const Case cases[] = {
        {0, "", "", ""},
        {0, tmp.filePath("missing"), "", ""},
        {1, out, "", ""},
        {1, "", title, "Output folder not set"},
        {1, tmp.filePath("missing"), title, "Output folder " + tmp.filePath("missing") + " not a folder or not writable"},
        {1, plainFile, title, "Output folder " + plainFile + " not a folder or not writable"},
    };
    for (const Case &c : cases) {
        OutputLocation where;
        where.destinationMode = c.mode;
        where.outputFolder = c.folder;
        const LocationProblem p = outputLocationProblem(where);
        EXPECT_EQ(p.title, c.title) << c.mode << c.folder.toStdString();
        EXPECT_EQ(p.text, c.text) << c.mode << c.folder.toStdString();
        EXPECT_EQ(p.isEmpty(), c.title.isEmpty());
    }
}

TEST(RunTags, RowsOfOneRunOnly)
{
    for (int run : {1, 2, JobRunLimit})
        for (int row : {0, 1, 4711, JobRowLimit - 1}) {
            const int tagged = taggedGroup(run, row);
            // Must hold for the highest run and row together as well, where a tag too large for
            // int would turn up as negative.
            EXPECT_GT(tagged, 0);
            EXPECT_EQ(groupRow(run, tagged), row);
            // A late report of an earlier run must not be taken for a row of the present one. For
            // the last run the next id is 1 again, so the wrap is covered too.
            EXPECT_EQ(groupRow(nextRunId(run), tagged), -1);
        }
    EXPECT_EQ(groupRow(1, -1), -1);
    EXPECT_EQ(groupRow(1, 3), -1); // a bare row number is no report of run 1
    EXPECT_EQ(nextRunId(0), 1);
    EXPECT_EQ(nextRunId(1), 2);
    // After the limit the ids begin again at 1, not at 0.
    EXPECT_EQ(nextRunId(JobRunLimit), 1);
}

// Numbers the jobs by their row, so that the tests can check that each result still belongs to its
// source.
CR2_job_list listFor(const QStringList &sources)
{
    CR2_job_list list;
    for (int i = 0; i < sources.size(); ++i) {
        CR2_job_item job;
        job.groupId = i;
        job.sourcePath = sources[i];
        list << job;
    }
    return list;
}

// Builds the name from item indexes of the filename-part box, each paired with that item's own
// text as if picked from the list. The tests pass three, with 0, a header, for a part that adds
// nothing.
JobBuildSettings settingsWith(std::initializer_list<int> items)
{
    JobBuildSettings s;
    int i = 0;
    for (int index : items)
        s.naming.parts[size_t(i++)] = {index, filenamePartItems().at(index)};
    return s;
}

// An invalid date for every row, for tests whose names contain no date.
const auto noDate = [](int) { return QDateTime(); };

TEST(BuildJobList, SequenceNumbersAndNames)
{
    struct Case
    {
        const char *what;
        std::initializer_list<int> parts;
        int method;
        int start;
        QStringList first, second;
        int next;
    };
    const QStringList three = {"/p/IMG_1.CR2", "/p/IMG_22.tar.CR3", "/p/IMG_333.CR2"};
    // Items 1 and 5 are the file name and a two-digit number: the second job joins "IMG_22", cut
    // at the first dot, with 08, then "-2.dng" for the second frame. The digits are a minimum
    // width, so 9999 is followed by 10000. Both parts of {6, 6, 0} get the same number within a
    // job, and without a number part the next start stays 7.
    const Case cases[] = {
        {"sequence, second frame", {1, 5, 0}, 0, 7, {"", "", ""}, {"IMG_107-2.dng", "IMG_2208-2.dng", "IMG_33309-2.dng"},
         10},
        {"sequence, both frames", {1, 5, 0}, 1, 7, {"IMG_107-1.dng", "IMG_2208-1.dng", "IMG_33309-1.dng"},
         {"IMG_107-2.dng", "IMG_2208-2.dng", "IMG_33309-2.dng"}, 10},
        {"no sequence part", {1, 0, 0}, 0, 7, {"", "", ""}, {"IMG_1-2.dng", "IMG_22-2.dng", "IMG_333-2.dng"}, 7},
        {"past 9999", {7, 0, 0}, 0, 9998, {"", "", ""}, {"9998-2.dng", "9999-2.dng", "10000-2.dng"}, 10001},
        {"two sequence parts advance once", {6, 6, 0}, 0, 0, {"", "", ""}, {"000000-2.dng", "001001-2.dng", "002002-2.dng"},
         3},
    };
    for (const Case &c : cases) {
        JobBuildSettings s = settingsWith(c.parts);
        s.choices.processingMethod = c.method;
        s.sequenceStart = c.start;
        const JobBuildResult r = buildJobList(listFor(three), s, noDate);
        ASSERT_EQ(r.jobs.size(), 3) << c.what;
        // The first name is filled only when both frames are wanted; otherwise it must be empty.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(r.jobs[i].firstOutputName, c.first[i]) << c.what;
            EXPECT_EQ(r.jobs[i].secondOutputName, c.second[i]) << c.what;
            EXPECT_EQ(r.jobs[i].groupId, i);
            EXPECT_EQ(r.jobs[i].options & FrameBits, c.method ? CR2_OptBothFrames : CR2_OptSecondFrameOnly);
        }
        EXPECT_EQ(r.nextSequence, c.next) << c.what;
    }
}

TEST(BuildJobList, CaptureDatesAndEmptySources)
{
    JobBuildSettings s = settingsWith({1, 9, 0});
    CR2_job_list list = listFor({"/p/A.CR2", "", "/p/C.CR2"});
    // The id no longer equals the row and lies beyond the list; the job must still get its name.
    list[2].groupId = 99;
    // Only row 0 has a date: 5 March becomes "0503", day before month. The invalid date of the
    // last job adds nothing, which leaves "C-2.dng".
    const auto dates = [](int row) {
        return row == 0 ? QDateTime(QDate(2024, 3, 5), QTime(1, 2)) : QDateTime();
    };
    const JobBuildResult r = buildJobList(list, s, dates);
    EXPECT_EQ(r.jobs[0].secondOutputName, "A0503-2.dng");
    // A job without a source stays as the list builder made it.
    EXPECT_EQ(r.jobs[1].options, CR2_job_item().options);
    EXPECT_TRUE(r.jobs[1].secondOutputName.isEmpty());
    EXPECT_EQ(r.jobs[2].secondOutputName, "C-2.dng");
}

TEST_F(FolderTree, OutputFolders)
{
    const QString in = dir("In");
    const QString out = dir("Out");
    dir("In/a/b");
    // The first and third sources share a folder with another one between them, so a result
    // carried over from the previous job would show. The last source lies outside the input
    // folder.
    const QStringList sources = {in + "/a/b/x.CR2", in + "/y.CR2", in + "/a/b/z.CR2", tmp.filePath("Else/w.CR2")};
    struct Case
    {
        const char *what;
        int mode;
        bool recurse, preserve;
        QString input;
        QStringList folders, roots, subs;
    };
    const QStringList none = {"", "", "", ""};
    const QStringList plain = {out, out, out, out};
    // A source outside the input folder is mirrored by its whole absolute path. Without the
    // leading slash, "/tmp/x/Else" becomes "tmp/x/Else" and can be put below the output folder.
    const QString elseSub = QDir(tmp.filePath("Else")).absolutePath().mid(1);
    // Mirroring needs mode 1, recurse, preserve and an input folder together; the cases before the
    // last each lack at least one of them. Without it, mode 1 puts all files straight into the
    // output folder, and mode 0 leaves the folder empty although one is set.
    const Case cases[] = {
        {"same location, mirroring checked", 0, true, true, in, none, none, none},
        {"new location", 1, false, false, in, plain, none, none},
        {"preserve without recurse", 1, false, true, in, plain, none, none},
        {"recurse without preserve", 1, true, false, in, plain, none, none},
        {"file list input", 1, true, true, "", plain, none, none},
        {"mirrored", 1, true, true, in, {out + "/a/b", out, out + "/a/b", out + "/" + elseSub},
         {out, out, out, out}, {"a/b", "", "a/b", elseSub}},
    };
    for (const Case &c : cases) {
        JobBuildSettings s = settingsWith({1, 0, 0});
        s.location = {c.mode, c.recurse, c.preserve, c.input, out};
        const JobBuildResult r = buildJobList(listFor(sources), s, noDate);
        for (int i = 0; i < sources.size(); ++i) {
            EXPECT_EQ(r.jobs[i].outputFolder, c.folders[i]) << c.what << " " << i;
            // The root and the subpath are filled only for mirrored jobs, even for a source
            // directly in the input folder, whose subpath is empty.
            EXPECT_EQ(r.jobs[i].mirrorRoot, c.roots[i]) << c.what << " " << i;
            EXPECT_EQ(r.jobs[i].mirrorSubPath, c.subs[i]) << c.what << " " << i;
        }
    }
}

TEST_F(FolderTree, MirrorCachedByCanonicalFolder)
{
    // A link into the tree: both sources share one canonical folder and one cached result.
    const QString in = dir("In");
    const QString out = dir("Out");
    dir("In/real");
    // Gives one folder two spellings, "In/real" and "In/link". The source files are not created;
    // only their folders matter here.
    ASSERT_TRUE(QFile::link(in + "/real", in + "/link"));
    JobBuildSettings s = settingsWith({1, 0, 0});
    s.location = {1, true, true, in, out};
    const JobBuildResult r = buildJobList(listFor({in + "/real/a.CR2", in + "/link/b.CR2"}), s, noDate);
    EXPECT_EQ(r.jobs[0].mirrorSubPath, "real");
    // "real" and not "link": the link is resolved, so files reached by either path end up in the
    // same output subfolder.
    EXPECT_EQ(r.jobs[1].mirrorSubPath, "real");
}

} // namespace
