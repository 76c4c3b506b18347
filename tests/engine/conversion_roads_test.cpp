// Conversion roads the default fixtures never take, through the real controller and workers:
// samples above the camera white under the "white level from data" rule, CFA layouts other than
// RGGB, paths with multi-byte UTF-8 characters, GPS data and a two-part Copyright, an Exif value
// longer than the EXIF read's 8 KiB buffer, a crop that cannot serve as the default crop, and a
// frame 0 that fails to unpack (which stops only the jobs that need its pixels). What the DNGs
// hold is read back by exiftool and compared with the fixtures' facts.

#include "common/oracle.h"
#include "common/warning_log.h"
#include "conversion_run.h"
#include "cr2/cr2_fixture.h"
#include "cr3_fixture.h"
#include "engine/progress_codes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

namespace cr3 = fixture::cr3;

namespace {

constexpr quint32 Base = CR2_OptCompress | CR2_OptStandardProfile;
constexpr quint32 Both = Base | CR2_OptBothFrames;

std::vector<uint8_t> cr2File(const Cr2FixtureOptions &o)
{
    Cr2Fixture f;
    std::string error;
    EXPECT_TRUE(makeCr2Fixture(o, f, error)) << error;
    return f.file;
}

} // namespace

TEST(ConversionRoads, DngsCarryWhatTheFixturesRoadsHold)
{
    if (!oracle::haveTool("exiftool"))
        GTEST_SKIP() << "exiftool is needed";
    QTemporaryDir tmp;
    // Two-, three- and four-byte UTF-8 characters in the folder, the file and the output names.
    const QString wide = QString::fromUtf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");  // e-acute, euro, smiley
    QDir(tmp.path()).mkpath("in " + wide);
    const QString in = tmp.filePath("in " + wide), out = tmp.filePath("out " + wide);
    QDir().mkpath(out);

    // Longer than the 8 KiB read buffer even past the part of it the buffer already holds, so that
    // the EXIF read takes it around the buffer.
    const std::string longComment = [] {
        std::string s;
        for (int i = 0; s.size() < 24000; ++i)
            s += "line " + std::to_string(i) + " of a long comment. ";
        return s + "end";
    }();

    using Tags = std::map<QString, QString>;
    struct Case
    {
        const char *name;
        QString file;  // under in/
        std::function<std::vector<uint8_t>()> make;
        quint32 options;
        Tags first, second;  // expected tags of DNG #1 (both frames) and DNG #2
    };
    const std::vector<Case> cases = {
        // Camera white 15800; the highlight lies at 16100 in frame 0 and at 16000 in frame 1.
        {"white from each frame's data", "WHITE.CR2",
         [] {
             Cr2FixtureOptions o;
             o.specularWhite = 15800;
             o.highlight[0] = 16100;
             o.highlight[1] = 16000;
             return cr2File(o);
         },
         Both | CR2_OptWhiteFromData, {{"WhiteLevel", "16100"}}, {{"WhiteLevel", "16000"}}},
        {"camera white without the rule", "WHITE.CR2", nullptr, Both, {{"WhiteLevel", "15800"}},
         {{"WhiteLevel", "15800"}}},
        // Black levels R 2049, G1 2047, G2 2048, B 2050 at their CFA positions.
        {"CR2 G R / B G", "GRBG.CR2",
         [] {
             Cr2FixtureOptions o;
             o.cfaCode = 4;
             return cr2File(o);
         },
         Both, {{"CFAPattern2", "1 0 2 1"}, {"BlackLevel", "2047 2049 2050 2048"}},
         {{"CFAPattern2", "1 0 2 1"}, {"BlackLevel", "2047 2049 2050 2048"}}},
        // Black levels R 2047, G1 2048, G2 2048, B 2049.
        {"CR3 B G / G R", "BGGR.CR3",
         [] {
             cr3::Options o;
             o.cfaLayout = 3;
             return cr3::build(o).file;
         },
         Both, {{"CFAPattern2", "2 1 1 0"}, {"BlackLevel", "2049 2048 2048 2047"}},
         {{"CFAPattern2", "2 1 1 0"}, {"BlackLevel", "2049 2048 2048 2047"}}},
        {"CR2 with a wide path, GPS, a two-part Copyright and a 24 KiB UserComment", "IMG_" + wide + ".CR2",
         [&] {
             Cr2FixtureOptions o;
             o.gps = true;
             o.copyright = std::string("Photographer\0Editor", 19);
             o.userComment = longComment;
             return cr2File(o);
         },
         Base, {},
         {{"OriginalRawFileName", "IMG_" + wide + ".CR2"}, {"ExposureTime", "0.008"}, {"GPSVersionID", "2 3 0 0"},
          {"GPSLatitude", "48.85"}, {"GPSLongitude", "2.35"}, {"Copyright", "Photographer\nEditor"},
          {"UserComment", QString::fromStdString(longComment)}}},
        {"CR3 with a wide path and a two-part Copyright", "IMG_" + wide + ".CR3",
         [] {
             cr3::Options o;
             o.copyright = std::string("Photographer\0Editor", 19);
             return cr3::build(o).file;
         },
         Both, {{"OriginalRawFileName", "IMG_" + wide + ".CR3"}, {"Copyright", "Photographer\nEditor"}},
         {{"OriginalRawFileName", "IMG_" + wide + ".CR3"}, {"ExposureTime", "0.01"}}},
        // A 20 x 20 crop cannot hold the 16-sample inset: the active area of IAD1 serves instead.
        {"CR3 crop too small for the default crop", "CROP.CR3",
         [] {
             cr3::Options o;
             o.frames = 2;
             o.cropRect = {200, 100, 219, 119};
             return cr3::build(o).file;
         },
         Base, {},
         {{"ActiveArea", "48 96 592 1152"}, {"DefaultCropOrigin", "16 16"}, {"DefaultCropSize", "1024 512"}}},
    };

    CR2_job_list jobs;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        if (c.make) {
            ASSERT_TRUE(writeBytes(in + "/" + c.file, c.make())) << c.name;
        }
        // Each job writes into a folder of its own.
        const QString folder = out + "/" + QString::number(i);
        QDir().mkpath(folder);
        jobs.append(jobFor(in + "/" + c.file, folder, c.options, int(i)));
    }
    const std::map<int, std::vector<int>> codes = convert(jobs, 4, 240000).codes;

    QStringList files, tags;
    auto dngOf = [&](size_t i, int frame) {
        return out + "/" + QString::number(i) + "/" + QFileInfo(cases[i].file).completeBaseName()
            + (frame == 0 ? "-1.dng" : "-2.dng");
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const bool both = c.options & CR2_OptBothFrames;
        const std::vector<int> expected = both ? std::vector<int>{1, 2, 3, 4, 7, 9, 5, 6, 8, 10, 11}
                                               : std::vector<int>{1, 2, 5, 6, 8, 10, 11};
        EXPECT_EQ(codes.count(int(i)) ? codes.at(int(i)) : std::vector<int>(), expected);
        for (int frame = both ? 0 : 1; frame < 2; ++frame) {
            EXPECT_TRUE(QFileInfo::exists(dngOf(i, frame))) << dngOf(i, frame).toStdString();
            files << dngOf(i, frame);
        }
        for (const Tags *t : {&c.first, &c.second})
            for (const auto &tag : *t)
                tags << tag.first;
    }
    tags.removeDuplicates();
    const std::vector<oracle::Tags> read = oracle::exiftoolTags(files, tags);
    ASSERT_EQ(read.size(), size_t(files.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        for (int frame = 0; frame < 2; ++frame) {
            SCOPED_TRACE(std::string(c.name) + (frame == 0 ? ", DNG #1" : ", DNG #2"));
            const int file = files.indexOf(dngOf(i, frame));
            const Tags &expected = frame == 0 ? c.first : c.second;
            if (expected.empty())
                continue;
            ASSERT_GE(file, 0);
            for (const auto &tag : expected) {
                const QString got = read[size_t(file)].value(tag.first);
                EXPECT_TRUE(got == tag.second) << tag.first.toStdString() << " is " << got.left(80).toStdString()
                                               << (got.size() > 80 ? "... of " + std::to_string(got.size()) : "")
                                               << ", not " << tag.second.left(80).toStdString();
            }
        }
    }
}

// Frame 0's pixels are wanted only for DNG #1 or for the overexposure count: a job for DNG #2 alone
// never unpacks them, so a frame 0 that fails to unpack neither stops it nor leaves a refusal in
// the log after its DNG is written.
TEST(ConversionRoads, FrameZeroThatFailsToUnpackStopsOnlyTheJobsThatNeedIt)
{
    QTemporaryDir tmp;
    cr3::Options o;
    cr3::Result r = cr3::build(o);
    // The main track's first tile record no longer names a tile; frame 1's track is intact.
    r.file[size_t(r.mainSample.offset) + 1] = 0x07;
    const QString source = tmp.filePath("BROKEN.CR3");
    ASSERT_TRUE(writeBytes(source, r.file));
    struct Case
    {
        const char *name;
        quint32 options;
        std::vector<int> codes;
        QStringList written;
        int frameZeroRefusals;
    };
    const std::vector<Case> cases = {
        {"both frames", Both, {1, 2, 3, 21}, {}, 1},
        {"DNG #2 alone", Base, {1, 2, 5, 6, 8, 10, 11}, {"BROKEN-2.dng"}, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const QString out = tmp.filePath(QStringLiteral("out%1").arg(i));
        QDir().mkpath(out);
        const WarningLog log;
        const std::map<int, std::vector<int>> codes = convert({jobFor(source, out, c.options, 3)}).codes;
        EXPECT_EQ(codes.at(3), c.codes);
        EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), c.written);
        // The job's worker is done with the job once the run has ended.
        EXPECT_EQ(log.lines().filter(QStringLiteral("(frame 0) refused")).size(), c.frameZeroRefusals)
            << log.lines().join('\n').toStdString();
    }
}

// A trip folder named with a camera emoji (four bytes in UTF-8) holding a CR2 and a CR3 named with
// a character beyond the basic plane: the analysis finds both Dual Pixel RAW files, and the
// conversion reads them and writes both DNGs of each beside them.
TEST(ConversionRoads, SourcesUnderAnEmojiFolderAreAnalysedAndConverted)
{
    QTemporaryDir tmp;
    const QString folder = tmp.filePath(QString::fromUtf8("\xF0\x9F\x93\xB7 Trip"));
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Source
    {
        QString name;
        std::vector<uint8_t> bytes;
        int width, height;
    };
    const Source sources[] = {
        {"IMG_0001.CR2", cr2File(Cr2FixtureOptions()), 1088, 560},
        {QString::fromUtf8("\xF0\xA0\xAE\xB7_0002.CR3"), cr3::build(cr3::Options()).file, 1152, 592},
    };
    QList<CR2_data_item> items;
    CR2_job_list jobs;
    for (const Source &s : sources) {
        const QString path = folder + "/" + s.name;
        ASSERT_TRUE(writeBytes(path, s.bytes)) << path.toStdString();
        CR2_data_item item;
        item.groupId = items.size();
        item.filePath = path;
        items << item;
        jobs << jobFor(path, folder, Both, item.groupId);
    }

    const AnalysisResult analysis = analyse(items);
    ASSERT_TRUE(analysis.finished);
    const RunResult run = convert(jobs);
    for (int i = 0; i < items.size(); ++i) {
        const Source &s = sources[i];
        SCOPED_TRACE(s.name.toStdString());
        ASSERT_EQ(analysis.items.count(i), 1u);
        EXPECT_EQ(analysis.items.at(i).detectionState, CR2_DualPixelRaw);
        EXPECT_EQ(analysis.items.at(i).rawWidth, s.width);
        EXPECT_EQ(analysis.items.at(i).rawHeight, s.height);
        EXPECT_EQ(run.codes.count(i) ? run.codes.at(i) : std::vector<int>(),
                  (std::vector<int>{1, 2, 3, 4, 7, 9, 5, 6, 8, 10, 11}));
        for (const char *suffix : {"-1.dng", "-2.dng"}) {
            const QString dng = folder + "/" + QFileInfo(s.name).completeBaseName() + suffix;
            EXPECT_FALSE(oracle::dcrawFrame(dng).empty()) << dng.toStdString();
        }
    }
}
