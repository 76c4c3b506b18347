// CR2 files as exiftool leaves them after an edit: it points the header's raw-IFD field at the
// chain's last IFD, which in a Dual Pixel CR2 is the second frame's. Such a file is still found
// to be Dual Pixel RAW and converts to the same pixels as before the edit; a field naming any
// other directory is still refused.

#include "../engine/conversion_run.h"
#include "common/oracle.h"
#include "common/run_program.h"
#include "cr2_test_support.h"
#include "engine/progress_codes.h"
#include "korvel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Converts a generated CR2 before and after exiftool has edited it and compares the two results
// sample by sample. analyseAndConvert does one full pass, detection first and then both DNGs, read
// back through dcraw; the untouched file's pass is the reference for each edited copy. The second
// test leaves out exiftool and the engine: it writes chosen values into the header's field in
// memory and reads both frames with the reader directly. fileBytes returns no bytes when the file
// cannot be opened, so the size is checked before anything is indexed.
std::vector<uint8_t> fileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    return std::vector<uint8_t>(all.begin(), all.end());
}

struct Converted {
    // Stays -1 when the analysis has no entry for the file.
    int state = -1;
    oracle::Pgm frames[2]; // DNG #1, DNG #2 as dcraw reads them
};

Converted analyseAndConvert(const QString &source, const QString &outFolder)
{
    Converted c;
    CR2_data_item item;
    item.groupId = 0;
    item.filePath = source;
    const AnalysisResult analysis = analyse({item}, 1);
    // A function that returns a value can use only EXPECT, which does not stop it, so the count
    // and empty checks below keep at() and back() off missing entries.
    EXPECT_TRUE(analysis.finished);
    if (analysis.items.count(0))
        c.state = analysis.items.at(0).detectionState;
    const RunResult run = convert({jobFor(source, outFolder, CR2_OptBothFrames, 0)}, 1);
    const std::vector<int> codes = run.codes.count(0) ? run.codes.at(0) : std::vector<int>();
    EXPECT_FALSE(codes.empty());
    if (!codes.empty()) {
        EXPECT_EQ(codes.back(), ProgressJobEnd);
    }
    // completeBaseName drops only the last suffix: IMG_0001.CR2 gives IMG_0001-1.dng and
    // IMG_0001-2.dng. The edited copies keep that name, so each conversion needs a folder of its
    // own.
    const QString base = outFolder + "/" + QFileInfo(source).completeBaseName();
    c.frames[0] = oracle::dcrawFrame(base + "-1.dng");
    c.frames[1] = oracle::dcrawFrame(base + "-2.dng");
    return c;
}

} // namespace

TEST(Cr2ExiftoolEdit, EditedFileIsDualPixelRawWithTheUntouchedFilesPixels)
{
    if (!oracle::haveTool("exiftool") || !oracle::haveTool("dcraw"))
        GTEST_SKIP() << "exiftool and dcraw are needed (scripts/install-deps installs them)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString untouched = dir.filePath("IMG_0001.CR2");
    ASSERT_TRUE(writeBytes(untouched, makeFixture().file));
    ASSERT_TRUE(QDir(dir.path()).mkdir("untouched"));
    const Converted before = analyseAndConvert(untouched, dir.filePath("untouched"));
    ASSERT_EQ(before.state, CR2_DualPixelRaw);
    // With empty reference frames the comparison after each edit would have nothing to go by, so
    // the test stops here.
    ASSERT_FALSE(before.frames[0].empty());
    ASSERT_FALSE(before.frames[1].empty());

    struct Edit {
        const char *name;
        QStringList arguments;
    };
    // The name also becomes the folder's name, so it must be unique and differ from "untouched":
    // mkdir fails on a folder that exists.
    const Edit edits[] = {
        {"copyright", {"-Copyright=(c) 2024 A. Photographer"}},
        {"geotag",
         {"-GPSLatitude=48.8584", "-GPSLatitudeRef=N", "-GPSLongitude=2.2945", "-GPSLongitudeRef=E",
          "-GPSAltitude=35", "-GPSAltitudeRef=0"}},
        {"dates shifted", {"-AllDates+=1"}},
    };
    for (const Edit &edit : edits) {
        SCOPED_TRACE(edit.name);
        const QString folder = dir.filePath(edit.name);
        ASSERT_TRUE(QDir(dir.path()).mkdir(edit.name));
        const QString edited = folder + "/IMG_0001.CR2";
        ASSERT_TRUE(QFile::copy(untouched, edited));
        int status = 0;
        const QByteArray out = runProgram("exiftool",
                                          QStringList{"-overwrite_original", "-q", "-q"} + edit.arguments +
                                              QStringList{"--", edited},
                                          &status, ProgramOutput{QString(), true});
        ASSERT_EQ(status, 0) << out.toStdString();

        // The edit moved the header's field off the raw IFD, onto the chain's last.
        const std::vector<uint8_t> bytes = fileBytes(edited);
        // Reading the field takes bytes 12 to 15; a file that could not be read has none and stops
        // here.
        ASSERT_GE(bytes.size(), 16u);
        const std::vector<size_t> chain = ifdChain(bytes);
        ASSERT_EQ(chain.size(), 5u);
        // If exiftool had left the field alone, matching pixels below would prove nothing about a
        // moved field.
        EXPECT_EQ(le32(bytes, 12), chain[4]);

        const Converted after = analyseAndConvert(edited, folder);
        EXPECT_EQ(after.state, CR2_DualPixelRaw);
        for (int frame : {0, 1}) {
            SCOPED_TRACE(frame == 0 ? "DNG #1" : "DNG #2");
            EXPECT_TRUE(oracle::samplesMatch(after.frames[frame], before.frames[frame]));
        }
    }
}

// The header's field is taken when it names the raw IFD or the last one, refused otherwise.
TEST(Cr2ExiftoolEdit, HeaderFieldNamingNeitherTheRawNorTheLastIfdIsRefused)
{
    const Cr2Fixture fixture = makeFixture();
    const std::vector<size_t> chain = ifdChain(fixture.file);
    ASSERT_EQ(chain.size(), 5u);
    struct Case {
        const char *name;
        uint32_t field;
        int result;
    };
    // chain[4] + 2 lies inside the file, on the last directory's first entry just behind its
    // two-byte count: a near miss must be refused like an offset far outside.
    const Case cases[] = {
        {"raw IFD", uint32_t(chain[3]), KORVEL_SUCCESS},
        {"last IFD", uint32_t(chain[4]), KORVEL_SUCCESS},
        {"IFD0", uint32_t(chain[0]), KORVEL_ERROR_CORRUPT},
        {"IFD2", uint32_t(chain[2]), KORVEL_ERROR_CORRUPT},
        {"no IFD", uint32_t(chain[4] + 2), KORVEL_ERROR_CORRUPT},
        {"past the end", 0xFFFFFFF0u, KORVEL_ERROR_CORRUPT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = fixture.file;
        setLe32(bytes, 12, c.field);
        for (int frame : {0, 1}) {
            Korvel reader;
            reader.imgdata.params.frame_selector = frame;
            const int open = reader.open_buffer(bytes.data(), bytes.size());
            EXPECT_EQ(open, c.result) << reader.refusal_reason();
            if (c.result == KORVEL_SUCCESS) {
                EXPECT_EQ(reader.imgdata.idata.frame_count, 2);
                ASSERT_EQ(reader.unpack(), KORVEL_SUCCESS) << reader.refusal_reason();
                // Frame 0 stays the raw IFD's, frame 1 the last's.
                const korvel_sizes_t &z = reader.imgdata.sizes;
                const std::vector<uint16_t> &expected = fixture.frames[size_t(frame)];
                ASSERT_EQ(size_t(z.raw_width) * z.raw_height, expected.size());
                size_t differing = 0;
                // raw_pitch counts bytes, so half of it is the step from row to row in samples,
                // while expected is packed. A 1088-wide plane without padding has a pitch of 2176,
                // and row 1 starts at sample 1088. Counting the differences gives one failure for
                // a bad plane, not one for each sample.
                for (size_t r = 0; r < z.raw_height; ++r)
                    for (size_t col = 0; col < z.raw_width; ++col)
                        differing += reader.imgdata.rawdata.raw_plane[r * z.raw_pitch / 2 + col] !=
                                     expected[r * z.raw_width + col];
                EXPECT_EQ(differing, 0u);
            } else {
                // The message names chain[3], the raw directory, as the expected offset, even
                // though chain[4] is accepted too.
                EXPECT_NE(std::string(reader.refusal_reason())
                              .find("header's raw IFD offset " + std::to_string(c.field) + " is not the chain's " +
                                    std::to_string(chain[3])),
                          std::string::npos)
                    << reader.refusal_reason();
            }
        }
    }
}
