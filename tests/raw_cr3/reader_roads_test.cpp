// Reader roads the default fixtures never take: CFA layouts other than RGGB, a CR2 thumbnail
// only in IFD1, a serial number only in the maker note, a CR3 without IAD1, CR3 sample tables
// with a size table and 32-bit offsets, and a CTMD colour record whose maker note is not its
// first part. Each case writes a fixture that takes the road and checks the reader against the
// fixture's facts.

#include "cr2/cr2_fixture.h"
#include "cr3_fixture.h"
#include "korvel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

namespace cr3 = fixture::cr3;

namespace {

// A fixture's bytes and the raw frames it codes.
struct Source
{
    std::vector<uint8_t> file;
    std::vector<std::vector<uint16_t>> frames;
    int width = 0, height = 0;
};

Source cr2Source(const Cr2FixtureOptions &o)
{
    Cr2Fixture f;
    std::string error;
    EXPECT_TRUE(makeCr2Fixture(o, f, error)) << error;
    return {f.file, f.frames, o.width, o.height};
}

Source cr3Source(const cr3::Options &o)
{
    cr3::Result r = cr3::build(o);
    Source s{r.file, {r.frames[0]}, int(o.width), int(o.height)};
    if (o.frames == 2)
        s.frames.push_back(r.frames[1]);
    return s;
}

// A small CR3: 256 x 128, one frame.
cr3::Options smallCr3()
{
    cr3::Options o;
    o.width = 256;
    o.height = 128;
    o.frames = 1;
    return o;
}

std::unique_ptr<Korvel> openSource(const std::vector<uint8_t> &file, int frame = 0)
{
    auto reader = std::make_unique<Korvel>();
    reader->imgdata.params.frame_selector = frame;
    EXPECT_EQ(reader->open_buffer(file.data(), file.size()), KORVEL_SUCCESS) << reader->refusal_reason();
    return reader;
}

// Unpacks the open frame and compares it with the fixture's.
void expectFrame(Korvel &reader, const Source &s, int frame)
{
    ASSERT_EQ(reader.unpack(), KORVEL_SUCCESS) << reader.refusal_reason();
    const size_t pitch = reader.imgdata.sizes.raw_pitch / sizeof(uint16_t);
    ASSERT_EQ(reader.imgdata.sizes.raw_width, s.width);
    ASSERT_EQ(reader.imgdata.sizes.raw_height, s.height);
    for (int y = 0; y < s.height; ++y)
        ASSERT_EQ(0, std::memcmp(reader.imgdata.rawdata.raw_plane + size_t(y) * pitch,
                                 &s.frames[size_t(frame)][size_t(y) * size_t(s.width)], size_t(s.width) * 2))
            << "frame " << frame << " row " << y;
}

} // namespace

TEST(ReaderRoads, CfaLayoutsOtherThanRggbGiveTheirColoursAndLevels)
{
    // Colour indices: 0 R, 1 green of the red rows, 2 B, 3 green of the blue rows.
    const uint8_t grbg[2][2] = {{1, 0}, {2, 3}}, bggr[2][2] = {{2, 3}, {1, 0}};
    struct Case
    {
        const char *name;
        std::function<Source()> make;
        const uint8_t (&cfa)[2][2];
    };
    const Case cases[] = {
        {"CR2 G R / B G", [] { Cr2FixtureOptions o; o.cfaCode = 4; return cr2Source(o); }, grbg},
        {"CR2 B G / G R", [] { Cr2FixtureOptions o; o.cfaCode = 2; return cr2Source(o); }, bggr},
        {"CR3 GRBG", [] { cr3::Options o = smallCr3(); o.frames = 2; o.cfaLayout = 1; return cr3Source(o); }, grbg},
        {"CR3 BGGR", [] { cr3::Options o = smallCr3(); o.frames = 2; o.cfaLayout = 3; return cr3Source(o); }, bggr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Source s = c.make();
        for (int frame = 0; frame < 2; ++frame) {
            std::unique_ptr<Korvel> reader = openSource(s.file, frame);
            for (int r = 0; r < 4; ++r)
                for (int col = 0; col < 4; ++col)
                    EXPECT_EQ(reader->COLOR(r, col), c.cfa[r & 1][col & 1]) << r << "," << col;
            expectFrame(*reader, s, frame);
        }
    }
}

TEST(ReaderRoads, Cr2ThumbnailOnlyInIfd1IsLoaded)
{
    Cr2FixtureOptions o;
    o.ifd0Preview = false;
    Cr2Fixture f;
    std::string error;
    ASSERT_TRUE(makeCr2Fixture(o, f, error)) << error;
    std::unique_ptr<Korvel> reader = openSource(f.file);
    ASSERT_EQ(reader->unpack_thumb(), KORVEL_SUCCESS) << reader->refusal_reason();
    const korvel_thumbnail_t &t = reader->imgdata.thumbnail;
    EXPECT_EQ(t.format, KORVEL_THUMB_JPEG);
    ASSERT_EQ(t.length, f.thumbLength);
    EXPECT_EQ(std::vector<uint8_t>(t.data, t.data + t.length),
              std::vector<uint8_t>(f.file.begin() + f.thumbOffset, f.file.begin() + f.thumbOffset + f.thumbLength));
}

TEST(ReaderRoads, SerialNumberOnlyInTheMakerNoteFollowsItsFormat)
{
    // SerialNumberFormat 0x90000000: four hex digits of the high half, five decimal digits of the
    // low half; any other format: ten decimal digits.
    auto cr2 = [](uint32_t serial, uint32_t format) {
        Cr2FixtureOptions o;
        o.frames = 1;
        o.makerNoteSerial = serial;
        o.serialFormat = format;
        return cr2Source(o).file;
    };
    auto cr3 = [](uint32_t serial, uint32_t format) {
        cr3::Options o = smallCr3();
        o.makerNoteSerial = serial;
        o.serialFormat = format;
        return cr3Source(o).file;
    };
    const struct
    {
        const char *name;
        std::vector<uint8_t> file;
        const char *serial;
    } cases[] = {
        {"CR2 0x90000000", cr2(0x00A1B2C3u, 0x90000000u), "00A145763"},
        {"CR2 0xA0000000", cr2(0x00A1B2C3u, 0xA0000000u), "0010597059"},
        {"CR3 0x90000000", cr3(0x0123F00Du, 0x90000000u), "012361453"},
        {"CR3 without a format", cr3(0x0123F00Du, 0), "0019132429"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(openSource(c.file)->imgdata.idata.serial, c.serial);
    }
}

TEST(ReaderRoads, Cr3WithoutIad1TakesItsAreaFromTheSensorInformation)
{
    cr3::Options o = smallCr3();
    o.iad1 = false;
    const cr3::Result r = cr3::build(o);
    const cr3::Facts &f = r.facts;
    std::unique_ptr<Korvel> reader = openSource(r.file);
    // SensorInfo holds the crop rectangle: the active area inset by cropInset on every side.
    const korvel_sizes_t &s = reader->imgdata.sizes;
    EXPECT_EQ(s.left_margin, f.activeLeft + f.cropInset);
    EXPECT_EQ(s.top_margin, f.activeTop + f.cropInset);
    EXPECT_EQ(s.width, o.width - f.activeLeft - 2 * f.cropInset);
    EXPECT_EQ(s.height, o.height - f.activeTop - 2 * f.cropInset);
    EXPECT_EQ(s.raw_inset_crops[0].left, s.left_margin);
    EXPECT_EQ(s.raw_inset_crops[0].top, s.top_margin);
    EXPECT_EQ(s.raw_inset_crops[0].width, s.width);
    EXPECT_EQ(s.raw_inset_crops[0].height, s.height);
}

TEST(ReaderRoads, Cr3SampleSizeTableAnd32BitChunkOffsets)
{
    cr3::Options o = smallCr3();
    o.frames = 2;
    o.sampleSizeTable = true;
    o.chunkOffsets32 = true;
    const Source s = cr3Source(o);
    for (int frame = 0; frame < 2; ++frame) {
        std::unique_ptr<Korvel> reader = openSource(s.file, frame);
        expectFrame(*reader, s, frame);
    }
}

TEST(ReaderRoads, CtmdColourRecordWithTheMakerNoteAfterAnotherPart)
{
    cr3::Options o = smallCr3();
    o.colorData = cr3::ColorDataPlace::TimedMetadata;
    o.ctmdLeadingPart = true;
    const cr3::Result r = cr3::build(o);
    const cr3::Facts &f = r.facts;
    std::unique_ptr<Korvel> reader = openSource(r.file);
    const korvel_color_t &c = reader->imgdata.color;
    // R, G1, G2, B onto the colour indices 0, 1, 3, 2.
    const int index[4] = {0, 1, 3, 2};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c.wb_multipliers[index[i]], float(f.wbAsShot[i])) << i;
        EXPECT_EQ(c.black + c.cblack[index[i]], f.black[i]) << i;
        EXPECT_EQ(c.wb_presets[1][index[i]], f.wbDaylight[i]) << i;
    }
    EXPECT_EQ(c.normal_white, f.normalWhite);
    EXPECT_EQ(c.specular_white, f.specularWhite);
}
