/*
 * Writes synthetic raw frames to DNG files through writeFrameDng and reads them back with
 * independent tools: tags with exiftool, samples with dcraw. A fixture test takes the Call that
 * defaults() makes, changes a few fields and hands it to write(), which builds the image and the
 * EXIF record, turns the Call into FrameDngValues and returns the samples it put in. Helpers build
 * preview JPEGs, some with a false size or a great many scans. The failure test calls
 * writeFrameDng directly where it has to look at what is left of the image, and two tests without
 * the fixture check the maker note block and the profile tables in memory.
 */
#include "dng_test_support.h"
#include "common/oracle.h"

#include "camera/camera_profile.h"
#include "engine/dng/embedded_profile.h"
#include "engine/dng/frame_writer.h"
#include "engine/raw/exif_tag_store.h"
#include "engine/records.h"

#include "dng_camera_profile.h"
#include "dng_exception.h"
#include "dng_exif.h"
#include "dng_host.h"
#include "dng_hue_sat_map.h"
#include "dng_image.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

// GTEST_SKIP returns from the function it stands in, so this belongs in the test body and not in a
// helper. The skip is the body of an open if: an else written after a use would bind to that if.
#define REQUIRE_TOOL(name)                                                                 \
    if (!oracle::haveTool(name))                                                           \
    GTEST_SKIP() << name << " is not installed (scripts/install-deps installs it)"

// One flat colour is enough, as the tests that use it look at sizes and stored bytes and not at
// the picture.
QByteArray jpegOf(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(qRgb(200, 100, 50));
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPEG", 90);
    return bytes;
}

// A small JPEG whose frame header claims another size.
QByteArray jpegClaiming(int w, int h)
{
    QByteArray bytes = jpegOf(300, 300);
    // FF C0 opens a baseline frame header: two marker bytes, two of length, one of precision, then
    // height and width with the high byte first, hence the offsets 5 to 8. A claimed side of 30000
    // is written as 75 30.
    const int sof = bytes.indexOf("\xFF\xC0");
    bytes[sof + 5] = char(h >> 8);
    bytes[sof + 6] = char(h & 0xFF);
    bytes[sof + 7] = char(w >> 8);
    bytes[sof + 8] = char(w & 0xFF);
    return bytes;
}

// A grey progressive JPEG of w x h: its DC scan, then the first scan of all AC coefficients
// repeated acScans times, each a few bytes of end-of-band runs.
QByteArray progressiveJpegOfScans(int w, int h, int acScans)
{
    QByteArray bytes("\xFF\xD8", 2);
    // The length field counts its own two bytes but not the marker: the quantisation table below
    // has a body of 65 bytes and is stored with length 67.
    const auto segment = [&bytes](char marker, const QByteArray &body) {
        bytes += char(0xFF);
        bytes += marker;
        bytes += char((body.size() + 2) >> 8);
        bytes += char((body.size() + 2) & 0xFF);
        bytes += body;
    };
    // Quantisation table 0, with all 64 steps at 1.
    segment(char(0xDB), QByteArray(1, 0) + QByteArray(64, 1));
    // Progressive frame header: 8 bits a sample, height before width, then one component with 1 x
    // 1 sampling that uses table 0.
    segment(char(0xC2), QByteArray("\x08", 1) + char(h >> 8) + char(h & 0xFF) + char(w >> 8) + char(w & 0xFF) +
                            QByteArray("\x01\x01\x11\x00", 4));
    // One code each, "0": DC difference 0; an end-of-band run of 2^14 plus 14 more bits.
    const QByteArray oneCode = QByteArray(1, 1) + QByteArray(15, 0);
    // A table's first byte tells its class and number, 0x00 for DC table 0 and 0x10 for AC table
    // 0. Sixteen counts of codes by length follow, then the symbols. In 0xE0 the high half, 14, is
    // the run category and the low half, 0, says that no coefficient follows.
    segment(char(0xC4), QByteArray(1, 0x00) + oneCode + QByteArray(1, 0x00));
    segment(char(0xC4), QByteArray(1, 0x10) + oneCode + QByteArray(1, char(0xE0)));
    const int blocks = ((w + 7) / 8) * ((h + 7) / 8);
    segment(char(0xDA), QByteArray("\x01\x01\x00\x00\x00\x00", 6));
    // The DC scan takes one 0 bit a block. A 512 x 384 picture has 64 x 48 = 3072 blocks and gets
    // 3072 / 8 + 1 = 385 bytes; the extra byte covers block counts that 8 does not divide.
    bytes += QByteArray(blocks / 8 + 1, 0);
    // Each run "0" then fourteen 1 bits: 32767 blocks in 15 bits, the last byte padded with 1s.
    QByteArray runs;
    uint32_t bits = 0;
    int count = 0;
    // Appends the low n bits of value, highest first, and moves each full byte to runs.
    const auto put = [&](uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            bits = bits << 1 | ((value >> i) & 1);
            if (++count == 8) {
                runs += char(bits);
                // Inside scan data an FF byte needs a 00 after it, or a decoder would take it for
                // the start of a marker.
                if (bits == 0xFF)
                    runs += char(0);
                bits = 0;
                count = 0;
            }
        }
    };
    // One run more than the whole division gives, so that the runs reach past the last block. For
    // 3072 blocks that is one run: 15 bits and one bit of padding make 7F FF, and the stuffed zero
    // makes it 7F FF 00.
    for (int i = 0; i <= blocks / 32767; ++i)
        put(0x3FFF, 15);
    while (count)
        put(1, 1);
    for (int i = 0; i < acScans; ++i) {
        // The scan covers coefficients 1 to 63 (0x3F). With 3 bytes of runs it takes 13 bytes in
        // the file, yet a decoder has to pass over the whole picture for it, so a small file can
        // ask for a lot of work.
        segment(char(0xDA), QByteArray("\x01\x01\x00\x01\x3F\x00", 6));
        bytes += runs;
    }
    return bytes + QByteArray("\xFF\xD9", 2);
}

// What a case can vary about a frame. The geometry, the neutral and the calibration get their
// usable values from defaults(), so a bare Call is no complete frame.
struct Call
{
    uint32_t width = 320;
    uint32_t height = 240;
    uint32_t options = CR2_OptCompress;
    // When false, write() leaves blackLevels unset and the file is expected to carry four zeros.
    bool blacks = true;
    // Used twice: as the camera key that selects the model's record, and as the model name in the
    // EXIF record.
    const char *key = "Canon EOS R5";
    RawGeometry geometry;
    QByteArray preview;
    QByteArray makerNote;
    double baseline = 0.125;
    dng_vector neutral = dng_vector(4);
    dng_matrix calibration = dng_matrix(3, 3);
    CfaColors cfa;
};

class FrameWriter : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    dng_host host;

    // A 320 x 240 frame whose visible area of 280 x 220 starts at row 10, column 20. The active
    // area is therefore 10 20 230 300 (top, left, bottom, right), and the crop, 16 pixels in from
    // each edge, is 248 x 188.
    Call defaults()
    {
        Call c;
        c.geometry.rawWidth = int32_t(c.width);
        c.geometry.rawHeight = int32_t(c.height);
        c.geometry.topMargin = 10;
        c.geometry.leftMargin = 20;
        c.geometry.visibleWidth = 280;
        c.geometry.visibleHeight = 220;
        c.neutral[0] = 0.5;
        c.neutral[1] = 1.0;
        c.neutral[2] = 2.0 / 3.0;
        c.neutral[3] = 1.0;
        // The diagonal becomes 1, 1.01 and 1.02, so the tag check can tell this matrix from an
        // identity and its entries from one another.
        for (uint32_t i = 0; i < 3; ++i)
            c.calibration[i][i] = 1.0 + 0.01 * i;
        return c;
    }

    // Carries over what a frame needs at the least. The black levels, baseline exposure, preview,
    // maker note and colour layout of the Call are set by write(), so a test that calls this
    // directly goes without them.
    static FrameDngValues valuesOf(const QString &path, const Call &c)
    {
        FrameDngValues frame;
        frame.outputPath = path;
        frame.options = c.options;
        frame.whiteLevel = 15000;
        frame.orientation = dng_orientation::Normal();
        frame.geometry = c.geometry;
        frame.cameraKeyUtf8 = c.key;
        frame.asShotNeutral = c.neutral;
        frame.cameraCalibration = c.calibration;
        return frame;
    }

    // Writes through writeFrameDng and returns the samples written.
    std::vector<uint16_t> write(const QString &path, const Call &c)
    {
        std::vector<uint16_t> samples = testSamples(c.width, c.height, 9, false);
        std::unique_ptr<dng_image> image =
            std::make_unique<dng_simple_image>(dng_rect(c.height, c.width), 1, ttShort, host.Allocator());
        // The pixel buffer refers to the image's own memory, so copying into it fills the image.
        // The copy goes row by row because the buffer, and not the width, decides where a row
        // starts.
        dng_pixel_buffer buf = static_cast<dng_simple_image &>(*image).GetPixelBuffer();
        for (uint32_t r = 0; r < c.height; ++r)
            std::memcpy(buf.DirtyPixel_uint16(int32_t(r), 0), samples.data() + size_t(r) * c.width, c.width * 2);
        // The address is kept to show that the caller gets the same object back after a successful
        // write. The check after the call compares addresses, not samples.
        const dng_image *before = image.get();
        auto exif = std::make_unique<dng_exif>();
        exif->fMake = "Canon";
        exif->fModel = c.key;
        exif->SetExposureTime(1.0 / 100);
        FrameDngValues frame = valuesOf(path, c);
        frame.sourceName = "IMG_0001.CR2";
        frame.tags.makerNote = c.makerNote;
        // Has to stay equal to the offset that the maker note case gives to cannedMakerNote, as
        // the note is built for that position.
        frame.tags.makerNoteOffset = 4000;
        // Levels for colours 0 to 3 that differ by one, so the order in the BlackLevel tag shows
        // which colour each place was taken for.
        if (c.blacks)
            frame.blackLevels = std::array<int32_t, 4>{2048, 2049, 2050, 2051};
        frame.baselineExposure = c.baseline;
        frame.preview = c.preview;
        frame.cfa = c.cfa;
        writeFrameDng(frame, image, exif, host);
        EXPECT_EQ(image.get(), before) << "the raw image comes back unchanged";
        EXPECT_FALSE(exif) << "the EXIF record is taken over";
        return samples;
    }

    // The keys of the result carry the group, as in IFD0:ActiveArea, because of -G1. The tests
    // count on a tag that the file lacks reading as an empty string.
    oracle::Tags tags(const QString &path, const std::vector<std::string> &names)
    {
        QStringList list;
        for (const std::string &name : names)
            list << QString::fromStdString(name);
        return oracle::exiftoolTags(path, list, {"-G1"});
    }
};

TEST_F(FrameWriter, GeometryRulesLevelsAndCfaFollowTheFrame)
{
    REQUIRE_TOOL("exiftool");
    REQUIRE_TOOL("dcraw");
    struct Case
    {
        const char *name;
        std::function<void(Call &)> change;
        // Expected tag texts. The active area is top, left, bottom, right, while the crop's origin
        // and size have the horizontal value first. An empty text means that the tag must be
        // absent.
        const char *activeArea, *cropOrigin, *cropSize, *blackLevel, *cfa;
    };
    // An inset crop takes the place of the margins as active area, unless it is as wide as the
    // frame: 300 x 200 at row 4, column 6 gives 4 6 204 306, but a width of 320 falls back to the
    // margins. The usual crop then trims 16 pixels from each edge, 300 x 200 to 268 x 168. A
    // rawWidth of 100 does not fit the 320 wide image, so no area tags are written at all.
    const Case cases[] = {
        {"margins and visible size", [](Call &) {}, "10 20 230 300", "16 16", "248 188", "2048 2049 2051 2050", "0 1 1 2"},
        {"usable inset crop",
         [](Call &c) { c.geometry.cropTop = 4; c.geometry.cropLeft = 6; c.geometry.cropWidth = 300; c.geometry.cropHeight = 200; },
         "4 6 204 306", "16 16", "268 168", "2048 2049 2051 2050", "0 1 1 2"},
        {"inset crop as wide as the frame",
         [](Call &c) { c.geometry.cropWidth = 320; c.geometry.cropHeight = 200; },
         "10 20 230 300", "16 16", "248 188", "2048 2049 2051 2050", "0 1 1 2"},
        {"no black levels", [](Call &c) { c.blacks = false; }, "10 20 230 300", "16 16", "248 188", "0 0 0 0", "0 1 1 2"},
        {"odd active origin shifts the pattern",
         [](Call &c) { c.geometry.topMargin = 11; c.geometry.leftMargin = 21; },
         "11 21 231 301", "16 16", "248 188", "2050 2051 2049 2048", "2 1 1 0"},
        {"another sensor layout",
         [](Call &c) { c.cfa.color[0][0] = 1; c.cfa.color[0][1] = 0; c.cfa.color[1][0] = 2; c.cfa.color[1][1] = 3; },
         "10 20 230 300", "16 16", "248 188", "2049 2048 2050 2051", "1 0 2 1"},
        {"width matches nothing", [](Call &c) { c.geometry.rawWidth = 100; }, "", "", "", "2048 2049 2051 2050", "0 1 1 2"},
        // Too small for the usual crop: the crop is the whole active area, never a wrapped size.
        {"visible area under 32 pixels",
         [](Call &c) { c.geometry.visibleWidth = 24; c.geometry.visibleHeight = 32; }, // dcraw needs 22
         "10 20 42 44", "0 0", "24 32", "2048 2049 2051 2050", "0 1 1 2"},
        {"narrow inset crop",
         [](Call &c) { c.geometry.cropTop = 4; c.geometry.cropLeft = 6; c.geometry.cropWidth = 30; c.geometry.cropHeight = 200; },
         "4 6 204 36", "0 0", "30 200", "2048 2049 2051 2050", "0 1 1 2"},
    };
    int n = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Fresh defaults for each case, so that one case's changes do not reach the next.
        Call c = defaults();
        k.change(c);
        const QString path = dir.filePath(QString("g%1.dng").arg(n++));
        const auto samples = write(path, c);
        auto t = tags(path, {"ActiveArea", "DefaultCropOrigin", "DefaultCropSize", "BlackLevel", "CFAPattern2",
                             "BlackLevelRepeatDim", "CFARepeatPatternDim"});
        EXPECT_EQ(t["IFD0:ActiveArea"], k.activeArea);
        EXPECT_EQ(t["IFD0:DefaultCropOrigin"], k.cropOrigin);
        EXPECT_EQ(t["IFD0:DefaultCropSize"], k.cropSize);
        // Levels follow the colour at each place of the 2 x 2 tile, counted from the active area's
        // corner. The usual tile is 0 1 over 3 2, giving 2048 2049 2051 2050. An origin at odd row
        // and odd column starts at the opposite corner: 2 3 over 1 0, giving 2050 2051 2049 2048.
        EXPECT_EQ(t["IFD0:BlackLevel"], k.blackLevel);
        // The pattern tag writes the second green, colour 3, as 1: the tile 0 1 over 3 2 reads 0 1
        // 1 2.
        EXPECT_EQ(t["IFD0:CFAPattern2"], k.cfa);
        EXPECT_EQ(t["IFD0:BlackLevelRepeatDim"], "2 2");
        EXPECT_EQ(t["IFD0:CFARepeatPatternDim"], "2 2");

        // The corner of the active area goes into the sample comparison. For an empty expectation
        // sscanf stores nothing and both stay 0.
        int top = 0, left = 0;
        std::sscanf(k.activeArea, "%d %d", &top, &left);
        EXPECT_TRUE(oracle::samplesMatch(oracle::dcrawFrame(path), {int(c.width), int(c.height), samples}, {top, left}));
    }
}

TEST_F(FrameWriter, GeometryFromTheModelRecord)
{
    REQUIRE_TOOL("exiftool");
    const CR2_camera_profile *record = findCameraProfile("Canon EOS R5");
    ASSERT_NE(record, nullptr);
    Call c = defaults();
    c.width = uint32_t(record->rawWidth);
    c.height = uint32_t(record->rawHeight);
    // This width does not fit the frame, which shuts out the margins as in the case "width matches
    // nothing", so the expected tags have to come from the camera's record.
    c.geometry.rawWidth = 1234;
    const QString path = dir.filePath("record.dng");
    write(path, c);
    auto t = tags(path, {"ActiveArea", "DefaultCropOrigin", "DefaultCropSize"});
    // The record keeps the edges themselves, not a size, so they go into the tag as they are.
    EXPECT_EQ(t["IFD0:ActiveArea"], QString("%1 %2 %3 %4").arg(record->activeTop).arg(record->activeLeft)
                                        .arg(record->activeBottom).arg(record->activeRight).toStdString());
    EXPECT_EQ(t["IFD0:DefaultCropOrigin"], QString("%1 %2").arg(record->cropOriginH).arg(record->cropOriginV).toStdString());
    EXPECT_EQ(t["IFD0:DefaultCropSize"], QString("%1 %2").arg(record->cropSizeH).arg(record->cropSizeV).toStdString());
}

// A record applies when both width and height fit the frame. Here the width fits and the height
// does not, so the margins have to be used.
TEST_F(FrameWriter, RecordGeometryNeedsTheRecordsHeightToo)
{
    REQUIRE_TOOL("exiftool");
    const CR2_camera_profile *record = findCameraProfile("Canon EOS R5");
    ASSERT_NE(record, nullptr);
    Call c = defaults();
    c.width = uint32_t(record->rawWidth);
    c.height = 1024; // same width, shorter frame: the record's active area would reach past the image
    c.geometry = RawGeometry{};
    c.geometry.rawWidth = int32_t(c.width);
    c.geometry.rawHeight = int32_t(c.height);
    c.geometry.topMargin = 12;
    c.geometry.leftMargin = 160;
    c.geometry.visibleWidth = int32_t(c.width) - 160;
    c.geometry.visibleHeight = 1000;
    const QString path = dir.filePath("short.dng");
    write(path, c);
    auto t = tags(path, {"ActiveArea", "DefaultCropSize"});
    // From the margins: 12 + 1000 = 1012 for the bottom, and 160 + (width - 160) = width for the
    // right edge. The crop below takes 32 off each dimension, leaving 1000 - 32 = 968 rows.
    EXPECT_EQ(t["IFD0:ActiveArea"], QString("12 160 1012 %1").arg(c.width).toStdString());
    EXPECT_EQ(t["IFD0:DefaultCropSize"], QString("%1 968").arg(c.width - 160 - 32).toStdString());
}

TEST_F(FrameWriter, ValuesProfilesAndMakerNote)
{
    REQUIRE_TOOL("exiftool");
    struct Case
    {
        const char *name;
        std::function<void(Call &)> change;
        // Tag name with its group, and the text exiftool should print for it. An empty text,
        // written as absent, demands that the tag is missing.
        std::map<std::string, std::string> want;
    };
    const std::string absent;
    // Each case lists just the tags it is about. The expected 0.13 is the default baseline
    // exposure of 0.125 at two decimals, and 0.666667 is the neutral's 2/3.
    const Case cases[] = {
        {"colour matrices only",
         [](Call &) {},
         {{"IFD0:ProfileName", "Embedded"}, {"IFD0:ForwardMatrix1", absent}, {"IFD0:ProfileHueSatMapDims", absent},
          {"IFD0:ProfileCopyright", absent}, {"IFD0:CalibrationIlluminant1", "17"}, {"IFD0:CalibrationIlluminant2", "21"},
          {"IFD0:ProfileEmbedPolicy", "0"}, {"IFD0:BaselineExposure", "0.13"}, {"IFD0:AsShotNeutral", "0.5 1 0.666667"},
          {"IFD0:CameraCalibration1", "1 0 0 0 1.01 0 0 0 1.02"}, {"IFD0:CameraCalibration2", "1 0 0 0 1.01 0 0 0 1.02"},
          {"IFD0:BaselineNoise", "0.6"}, {"IFD0:BaselineSharpness", "1.33"}, {"IFD0:NoiseReductionApplied", "0"},
          {"IFD0:AntiAliasStrength", absent}, {"IFD0:AnalogBalance", "1 1 1"}, {"IFD0:BayerGreenSplit", "100"},
          {"IFD0:UniqueCameraModel", "Canon EOS R5"}, {"IFD0:OriginalRawFileName", "IMG_0001.CR2"},
          {"IFD0:WhiteLevel", "15000"}, {"IFD0:DNGVersion", "1 4 0 0"}, {"IFD0:Compression", "7"}}},
        {"whole standard profile",
         [](Call &c) { c.options |= CR2_OptStandardProfile; },
         {{"IFD0:ProfileName", "Adobe Standard"}, {"IFD0:ProfileHueSatMapDims", "90 30 1"},
          {"IFD0:ProfileLookTableDims", "36 8 16"}, {"IFD0:ProfileEmbedPolicy", "0"}}},
        {"uncompressed, no neutral, no calibration, negative exposure",
         [](Call &c) {
             // Clearing all options also clears CR2_OptCompress, so Compression is expected as 1
             // and not 7.
             c.options = 0;
             // A neutral of two entries instead of four, and below it a calibration whose first
             // entry is 0.01, are values the writer is expected to leave out. The calibration
             // signature has to go together with the matrices.
             c.neutral = dng_vector(2);
             c.neutral[0] = c.neutral[1] = 1;
             c.calibration[0][0] = 0.01;
             c.baseline = -0.125;
         },
         {{"IFD0:Compression", "1"}, {"IFD0:AsShotNeutral", absent}, {"IFD0:CameraCalibration1", absent},
          {"IFD0:CameraCalibrationSignature", absent}, {"IFD0:BaselineExposure", "-0.13"}}},
        {"maker note",
         [](Call &c) {
             // Built for the offset 4000 that write() states. The Canon tag can be read back if
             // exiftool finds the note in the file and can follow its contents.
             const auto note = cannedMakerNote(4000, "Canon EOS R5");
             c.makerNote = QByteArray(reinterpret_cast<const char *>(note.data()), int(note.size()));
         },
         {{"Canon:CanonImageType", "Canon EOS R5"}}},
        {"one-byte maker note", [](Call &c) { c.makerNote = QByteArray(1, 'x'); }, {{"IFD0:DNGPrivateData", absent}}},
    };
    int n = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Call c = defaults();
        k.change(c);
        const QString path = dir.filePath(QString("v%1.dng").arg(n++));
        write(path, c);
        std::vector<std::string> names;
        // The query takes bare tag names, while the results are looked up with the group, so the
        // part up to the colon is cut off here.
        for (const auto &w : k.want)
            names.push_back(w.first.substr(w.first.find(':') + 1));
        auto t = tags(path, names);
        for (const auto &w : k.want)
            EXPECT_EQ(t[w.first], w.second) << w.first;
        EXPECT_TRUE(oracle::validatesClean(path)) << oracle::exiftoolValidate(path);
    }
}

TEST(MakerNoteRecord, LayoutAndPadding)
{
    const QByteArray note(1000, 'n');
    const QByteArray block = makerNotePrivateData(note, 0x01020304);
    // 10 bytes of names, 4 of length, 2 of byte order, 4 of offset and the note of 1000 make 1020.
    ASSERT_EQ(block.size(), 1020);
    EXPECT_EQ(block.left(10), QByteArray("Adobe\0MakN", 10));
    // The length counts what follows it: 2 + 4 + 1000 = 1006, which is 0x03EE, high byte first.
    EXPECT_EQ(block.mid(10, 4), QByteArray("\x00\x00\x03\xEE", 4)); // 1006
    EXPECT_EQ(block.mid(14, 2), QByteArray("II"));
    // The offset is stored high byte first too, although the letters before it mark the note
    // itself as little-endian.
    EXPECT_EQ(block.mid(16, 4), QByteArray("\x01\x02\x03\x04", 4));
    EXPECT_EQ(block.mid(20), note);
    EXPECT_EQ(makerNotePrivateData(QByteArray(999, 'n'), 0).size(), 1019 + 1) << "odd count gets a pad byte";
}

TEST_F(FrameWriter, PreviewsByPictureSize)
{
    REQUIRE_TOOL("exiftool");
    struct Case
    {
        QByteArray jpeg;
        const char *ifd0Compression;
        const char *ifd0Size;
        const char *subPreview; // SubIFD holding the JPEG preview, or empty
    };
    // A picture with a side over 256 is scaled to 256 on its longer side as an uncompressed
    // preview in IFD0, and the JPEG goes to SubIFD1: 300 x 450 becomes 171 x 256. From 128 to 256
    // on both sides, the JPEG itself is IFD0's picture. With a side of 127, a cut file or a
    // refused one there is no preview, and IFD0 holds the raw frame, 320 x 240 and compressed.
    const Case cases[] = {
        {jpegOf(512, 384), "1", "256 192", "SubIFD1"},
        {jpegOf(300, 450), "1", "171 256", "SubIFD1"},
        {jpegOf(257, 256), "1", "256 255", "SubIFD1"},
        {jpegOf(256, 256), "7", "256 256", ""},
        {jpegOf(128, 128), "7", "128 128", ""},
        {jpegOf(127, 500), "7", "320 240", ""},
        {jpegOf(500, 127), "7", "320 240", ""},
        {jpegOf(300, 300).left(15), "7", "320 240", ""},
        {jpegClaiming(30000, 30000), "7", "320 240", ""}, // refused before it is decoded
        {jpegClaiming(16385, 200), "7", "320 240", ""},
        // Each scan a pass over the picture: scans past any encoder's are refused.
        {progressiveJpegOfScans(512, 384, 20), "1", "256 192", "SubIFD1"},
        {progressiveJpegOfScans(512, 384, 1000), "7", "320 240", ""},
    };
    int n = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(n);
        Call c = defaults();
        c.preview = k.jpeg;
        const QString path = dir.filePath(QString("p%1.dng").arg(n++));
        write(path, c);
        auto t = oracle::exiftoolTags(path, {"IFD0:Compression", "IFD0:ImageWidth", "IFD0:ImageHeight",
                                             "IFD0:NewSubfileType", "SubIFD1:YCbCrSubSampling"},
                                      {"-G1"});
        EXPECT_EQ(t["IFD0:Compression"], k.ifd0Compression);
        EXPECT_EQ(t["IFD0:ImageWidth"] + " " + t["IFD0:ImageHeight"], k.ifd0Size);
        // Tests the first character: an empty string marks the cases without a JPEG in a SubIFD.
        if (*k.subPreview) {
            // Expected for the grey progressive picture as well, whose own sampling is 1 x 1.
            EXPECT_EQ(t["SubIFD1:YCbCrSubSampling"], "2 2");
            const std::string stored = oracle::exiftoolBinary(path, "SubIFD1:PreviewImage").toStdString();
            // The JPEG has to be stored byte for byte as it was given, not encoded again.
            EXPECT_EQ(stored, k.jpeg.toStdString());
        }
        EXPECT_TRUE(oracle::validatesClean(path)) << oracle::exiftoolValidate(path);
    }
}

// The RGB preview is the JPEG's picture scaled down, as Qt's smooth scaling of the whole picture
// has it, each colour in its place: at the sizes cameras write (a 5D Mark IV's 6720 x 4480) and
// at small ones. Read back where exiftool says the strip lies.
TEST_F(FrameWriter, PreviewPictureIsTheJpegScaledDown)
{
    REQUIRE_TOOL("exiftool");
    int n = 0;
    for (const QSize size : {QSize(6720, 4480), QSize(4000, 2666), QSize(300, 450), QSize(257, 256)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        // A gradient in red and green, blue by quarter.
        QImage picture(size, QImage::Format_RGB888);
        for (int y = 0; y < size.height(); ++y) {
            // Asked for per row, since QImage pads rows to four bytes: 257 pixels take 771 bytes,
            // and the next row starts at 772.
            uchar *row = picture.scanLine(y);
            for (int x = 0; x < size.width(); ++x, row += 3) {
                row[0] = uchar(x * 255 / (size.width() - 1));
                row[1] = uchar(y * 255 / (size.height() - 1));
                // Blue is 30 in the top left and bottom right quarters and 220 in the other two.
                // Together with the two gradients this makes a mirrored picture or swapped colours
                // show up as large differences.
                row[2] = (x < size.width() / 2) != (y < size.height() / 2) ? 220 : 30;
            }
        }
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(picture.save(&buffer, "JPEG", 95));
        const double w = size.width(), h = size.height();
        // The longer side becomes 256 and the other is rounded: 6720 x 4480 gives 4480 * 256 /
        // 6720 = 170.67, so 256 x 171.
        const QSize scaled = w > h ? QSize(256, int(std::lround(h * 256 / w))) : QSize(int(std::lround(w * 256 / h)), 256);
        // Made from the decoded JPEG and not from picture, so that the loss of the JPEG encoding
        // is in both sides of the comparison.
        const QImage wanted = QImage::fromData(jpeg, "JPEG")
                                  .scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_RGB888);

        Call c = defaults();
        c.preview = jpeg;
        const QString path = dir.filePath(QString("s%1.dng").arg(n++));
        write(path, c);
        // With -n exiftool prints plain numbers, which the seek below needs for the strip's
        // offset.
        auto t = oracle::exiftoolTags(path, {"IFD0:ImageWidth", "IFD0:ImageHeight", "IFD0:StripOffsets",
                                             "IFD0:StripByteCounts"},
                                      {"-G1", "-n"});
        ASSERT_EQ(t["IFD0:ImageWidth"] + " " + t["IFD0:ImageHeight"],
                  std::to_string(scaled.width()) + " " + std::to_string(scaled.height()));
        // Three bytes a pixel with no padding between rows: 256 x 171 gives 131328 bytes, all in a
        // single strip.
        const qint64 samples = qint64(scaled.width()) * scaled.height() * 3;
        ASSERT_EQ(t["IFD0:StripByteCounts"], std::to_string(samples));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        ASSERT_TRUE(f.seek(std::stoll(t["IFD0:StripOffsets"])));
        const QByteArray strip = f.read(samples);
        ASSERT_EQ(strip.size(), samples);
        qint64 difference = 0;
        int most = 0;
        for (int y = 0; y < scaled.height(); ++y) {
            const uchar *want = wanted.constScanLine(y);
            // Rows in the strip are packed, while those of wanted may be padded, so each side
            // finds its row in its own way.
            const auto *got = reinterpret_cast<const uchar *>(strip.constData()) + qint64(y) * scaled.width() * 3;
            for (int i = 0; i < scaled.width() * 3; ++i) {
                const int d = std::abs(int(got[i]) - int(want[i]));
                difference += d;
                most = std::max(most, d);
            }
        }
        // The mean allows for small differences in rounding between two scalers. The limit on a
        // single sample is wider, as blue jumps by 190 where two quarters meet.
        EXPECT_LT(double(difference) / double(samples), 1.5) << "most " << most;
        EXPECT_LT(most, 100);
    }
}

TEST_F(FrameWriter, FailureLeavesNoFileAndDestroysTheImage)
{
    Call c = defaults();
    const QString existing = dir.filePath("old.dng");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    // Neither path can be opened: the first lies in a folder that does not exist, the second uses
    // a plain file as a folder.
    for (const QString &path : {dir.filePath("missing/x.dng"), existing + "/x.dng"}) {
        // Built here and not through write(), which expects the image back; after a failure it has
        // to be gone.
        std::unique_ptr<dng_image> image =
            std::make_unique<dng_simple_image>(dng_rect(c.height, c.width), 1, ttShort, host.Allocator());
        auto exif = std::make_unique<dng_exif>();
        FrameDngValues frame = valuesOf(path, c);
        frame.sourceName = "a.CR2";
        frame.options = 1;
        try {
            writeFrameDng(frame, image, exif, host);
            ADD_FAILURE() << "wrote " << path.toStdString();
        } catch (const dng_exception &e) {
            EXPECT_EQ(e.ErrorCode(), dng_error_open_file);
        }
        // A caller that catches the exception is left with two empty pointers, so it cannot go on
        // with the image or the EXIF record.
        EXPECT_FALSE(image);
        EXPECT_FALSE(exif);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"old.dng"});
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep me"));

    // An active area that does not lie inside the image, or has no pixels, fails before anything is
    // written.
    const std::function<void(RawGeometry &)> outside[] = {
        [](RawGeometry &g) { g.visibleHeight = INT32_MAX; },
        [](RawGeometry &g) { g.visibleWidth = 301; },
        [](RawGeometry &g) { g.topMargin = -2; },
        [](RawGeometry &g) { g.visibleHeight = 0; },
        [](RawGeometry &g) { g.cropTop = 100; g.cropWidth = 30; g.cropHeight = 200; },
    };
    // Within the 320 x 240 frame, a visible width of 301 ends at column 20 + 301 = 321, and a crop
    // of 200 rows from row 100 ends at 300. INT32_MAX rows from row 10 end past what 32 bits hold,
    // so the bounds check has to survive that sum.
    for (const auto &change : outside) {
        Call bad = defaults();
        change(bad.geometry);
        try {
            // The exception leaves write() before its own expectations about the image and the
            // EXIF record are reached.
            write(dir.filePath("bad.dng"), bad);
            ADD_FAILURE() << "active area " << bad.geometry.topMargin << " " << bad.geometry.visibleHeight;
        } catch (const dng_exception &e) {
            // Another code than for a path that cannot be opened, which shows that the geometry
            // was what stopped the write.
            EXPECT_EQ(e.ErrorCode(), dng_error_bad_format);
        }
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"old.dng"});
}

TEST(EmbeddedProfile, LoadHueSatMap)
{
    // 2 hues x 3 saturations x 1 value x 3 numbers are 18 entries. Each holds its index plus 0.5,
    // so a number read from the map tells where it came from.
    std::vector<double> table(2 * 3 * 1 * 3);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = double(i) + 0.5;
    dng_hue_sat_map map;
    // One number short: the load is refused and the map stays invalid, not partly filled.
    EXPECT_FALSE(loadHueSatMap(map, 2, 3, 1, table.data(), int64_t(table.size()) - 1));
    EXPECT_FALSE(map.IsValid());
    ASSERT_TRUE(loadHueSatMap(map, 2, 3, 1, table.data(), int64_t(table.size())));
    // entry (h 1, s 2, v 0) starts at ((0 * 2 + 1) * 3 + 2) * 3 = 15
    EXPECT_EQ(map.GetDelta(1, 2, 0).fHueShift, 15.5f);
    // An entry holds hue shift, saturation scale and value scale in this order, so the last one is
    // at 15 + 2 = 17.
    EXPECT_EQ(map.GetDelta(1, 2, 0).fValScale, 17.5f);
    // This entry starts at ((0 * 2 + 1) * 3 + 0) * 3 = 9, so the table has 11.5 at index 11, and
    // the map gives 1 instead.
    EXPECT_EQ(map.GetDelta(1, 0, 0).fValScale, 1.0f) << "saturation index 0 keeps a value scale of 1";
    dng_hue_sat_map flat;
    // With 0 value divisions the table needs 4 * 3 * 0 * 3 = 0 numbers, so a length of 0 is
    // accepted. The map then has one value layer, 4 * 3 = 12 entries.
    ASSERT_TRUE(loadHueSatMap(flat, 4, 3, 0, table.data(), 0));
    EXPECT_EQ(flat.DeltasCount(), 12u);

    const CR2_camera_profile *record = findCameraProfile("Canon EOS R6 Mark II");
    ASSERT_NE(record, nullptr);
    auto standard = buildEmbeddedProfile(record, CR2_OptStandardProfile);
    ASSERT_TRUE(standard->LookTable().IsValid());
    // Value is the outermost index, then hue, then saturation: ((7 * 36 + 5) * 8 + 3) * 3 = 6177.
    EXPECT_EQ(standard->LookTable().GetDelta(5, 3, 7).fHueShift,
              float(record->lookTable[((7 * 36 + 5) * 8 + 3) * 3]));
    // The + 1 picks the saturation scale, the second number of an entry: (10 * 30 + 4) * 3 + 1 =
    // 913.
    EXPECT_EQ(standard->HueSatDeltas2().GetDelta(10, 4, 0).fSatScale,
              float(record->hueSatDeltas2[((0 * 90 + 10) * 30 + 4) * 3 + 1]));
    // A camera without a record still gets a profile object, with the plain name and no matrix,
    // even when the standard profile is asked for.
    auto none = buildEmbeddedProfile(nullptr, CR2_OptStandardProfile);
    EXPECT_EQ(none->Name().Text(), "Embedded");
    EXPECT_TRUE(none->ColorMatrix1().IsEmpty());
}

} // namespace
