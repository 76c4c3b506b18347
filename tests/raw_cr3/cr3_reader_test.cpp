// The CR3 reader against fixtures from our independent CR3 writer: identification, geometry,
// levels, EXIF capture, both frames bit for bit, thumbnails and codec variants we do not decode.
// Passing shows that the fixture writer and the reader agree on the container and on our own CRX
// line coder; it says nothing about camera-made CRX data, which no tool available here decodes.

#include "common/case_name.h"
#include "cr2/cr2_fixture.h"
#include "cr3_fixture.h"
#include "engine/raw/korvel_exif.h"
#include "engine/thumbnail/hevc_decoder.h"
#include "engine/thumbnail/hevc_thumbnail.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace cr3 = fixture::cr3;

namespace {

struct Opened
{
    cr3::Result fixture;
    Korvel_EXIF reader{0};
};

// Opens a fixture from memory under a frame selector.
int openFixture(Opened &o, const cr3::Options &options, int frame = 0)
{
    o.fixture = cr3::build(options);
    o.reader.recycleRaw();
    o.reader.imgdata.params.frame_selector = frame;
    return o.reader.open_buffer(o.fixture.file.data(), o.fixture.file.size());
}

// Unpacks the opened frame and finds the fixture's frame in it bit for bit, a row every width
// samples.
void expectFrameUnpacked(Opened &o, int frame, uint32_t width)
{
    ASSERT_EQ(o.reader.unpack(), KORVEL_SUCCESS);
    const korvel_data_t &d = o.reader.imgdata;
    ASSERT_EQ(d.sizes.raw_pitch, width * 2);
    const std::vector<uint16_t> &expected = o.fixture.frames[size_t(frame)];
    EXPECT_EQ(0, std::memcmp(d.rawdata.raw_plane, expected.data(), expected.size() * 2));
}

// Finds a Canon box's payload in the fixture bytes (the writer's layout, searched by type).
size_t payloadOf(const std::vector<uint8_t> &file, const char *type, uint32_t &length)
{
    for (size_t i = 4; i + 4 <= file.size(); ++i)
        if (std::memcmp(&file[i], type, 4) == 0) {
            const uint32_t size = uint32_t(file[i - 4]) << 24 | file[i - 3] << 16 | file[i - 2] << 8 | file[i - 1];
            length = size - 8;
            return i + 4;
        }
    return 0;
}

} // namespace

TEST(Cr3Reader, IdentifiesTheFileAndReadsGeometryLevelsAndWhiteBalance)
{
    for (const cr3::ColorDataPlace place : {cr3::ColorDataPlace::MakerNote, cr3::ColorDataPlace::TimedMetadata}) {
        SCOPED_TRACE(place == cr3::ColorDataPlace::MakerNote ? "ColorData in CMT3" : "ColorData in CTMD");
        Opened o;
        cr3::Options options;
        options.colorData = place;
        ASSERT_EQ(openFixture(o, options), KORVEL_SUCCESS);
        const korvel_data_t &d = o.reader.imgdata;
        const cr3::Facts &f = o.fixture.facts;
        EXPECT_STREQ(d.idata.make, "Canon");
        EXPECT_STREQ(d.idata.model, "EOS R5");
        EXPECT_STREQ(d.idata.serial, f.serial.c_str());
        EXPECT_EQ(d.idata.frame_count, 2);
        EXPECT_EQ(d.idata.bits, 14);
        korvel_decoder_info_t info;
        o.reader.get_decoder_info(&info);
        EXPECT_STREQ(info.decoder_name, "crxLoadRaw()");
        EXPECT_STREQ(d.other.datetime_original, f.dateTimeOriginal.c_str());
        EXPECT_FLOAT_EQ(d.other.iso_speed, 400.f);
        EXPECT_NEAR(d.other.shutter, 0.01, 1e-6);
        EXPECT_EQ(d.sizes.flip, 6);

        EXPECT_EQ(d.sizes.raw_width, 1152);
        EXPECT_EQ(d.sizes.raw_height, 592);
        EXPECT_EQ(d.sizes.left_margin, f.activeLeft);
        EXPECT_EQ(d.sizes.top_margin, f.activeTop);
        EXPECT_EQ(d.sizes.width, 1152 - f.activeLeft);
        EXPECT_EQ(d.sizes.height, 592 - f.activeTop);
        const korvel_inset_crop_t &crop = d.sizes.raw_inset_crops[0];
        EXPECT_EQ(crop.left, f.activeLeft + f.cropInset);
        EXPECT_EQ(crop.top, f.activeTop + f.cropInset);
        EXPECT_EQ(crop.width, 1024);
        EXPECT_EQ(crop.height, 512);

        // RGGB: colour indices 0 R, 1 G, 3 second G, 2 B.
        EXPECT_EQ(o.reader.COLOR(0, 0), 0);
        EXPECT_EQ(o.reader.COLOR(0, 1), 1);
        EXPECT_EQ(o.reader.COLOR(1, 0), 3);
        EXPECT_EQ(o.reader.COLOR(1, 1), 2);
        EXPECT_EQ(d.color.black, 2047);
        EXPECT_EQ(d.color.cblack[0], 0);
        EXPECT_EQ(d.color.cblack[1], 1);
        EXPECT_EQ(d.color.cblack[3], 1);
        EXPECT_EQ(d.color.cblack[2], 2);
        EXPECT_EQ(d.color.specular_white, f.specularWhite);
        EXPECT_EQ(d.color.maximum, 16383);
        EXPECT_FLOAT_EQ(d.color.wb_multipliers[0], f.wbAsShot[0]);
        EXPECT_FLOAT_EQ(d.color.wb_multipliers[2], f.wbAsShot[3]);
        EXPECT_EQ(d.color.wb_presets[1][0], f.wbDaylight[0]);
        EXPECT_EQ(d.color.wb_presets[11][2], f.wbShade[3]);
    }
}

TEST(Cr3Reader, DecodesBothFramesBitForBitUnderTheFrameSelector)
{
    struct Case
    {
        const char *name;
        bool v2;
        uint32_t width, height;
    } cases[] = {{"v1 records, two tiles", false, 1152, 592}, {"v2 records, one tile", true, 1040, 520}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int frame = 0; frame < 2; ++frame) {
            SCOPED_TRACE(frame);
            Opened o;
            cr3::Options options;
            options.v2Records = c.v2;
            options.width = c.width;
            options.height = c.height;
            options.seed = 9;
            ASSERT_EQ(openFixture(o, options, frame), KORVEL_SUCCESS);
            expectFrameUnpacked(o, frame, c.width);
        }
    }
    // The two frames differ: the selector really picks the dual-pixel track.
    cr3::Options options;
    const cr3::Result r = cr3::build(options);
    EXPECT_NE(r.frames[0], r.frames[1]);
}

TEST(Cr3Reader, SingleFrameFileHasNoSecondFrame)
{
    Opened o;
    cr3::Options options;
    options.frames = 1;
    ASSERT_EQ(openFixture(o, options), KORVEL_SUCCESS);
    EXPECT_EQ(o.reader.imgdata.idata.frame_count, 1);
    EXPECT_EQ(openFixture(o, options, 1), KORVEL_ERROR_NO_FRAME);
}

TEST(Cr3Reader, EmbeddedBlocksAndEXIFCapture)
{
    Opened o;
    ASSERT_EQ(openFixture(o, cr3::Options()), KORVEL_SUCCESS);
    const korvel_data_t &d = o.reader.imgdata;
    const std::vector<uint8_t> &file = o.fixture.file;
    uint32_t cmt1 = 0, cmt2 = 0, cmt3 = 0;
    const size_t at1 = payloadOf(file, "CMT1", cmt1), at2 = payloadOf(file, "CMT2", cmt2);
    const size_t at3 = payloadOf(file, "CMT3", cmt3);
    // First block: the Exif block (CMT2); second: the IFD0 block (CMT1).
    EXPECT_EQ(d.tiff_blocks[0].position, at2);
    EXPECT_EQ(d.tiff_blocks[0].length, cmt2);
    EXPECT_EQ(d.tiff_blocks[1].position, at1);
    EXPECT_EQ(d.tiff_blocks[1].length, cmt1);
    const std::vector<unsigned char> block = o.reader.readCr3TiffBlock();
    ASSERT_EQ(block.size(), cmt2);
    EXPECT_EQ(0, std::memcmp(block.data(), "II*\0\x08\0\0\0", 8));

    const ExifTagStore &store = o.reader.exifStore;
    EXPECT_EQ(store.tags.value(36867).text, QString("2024:06:15 10:21:33"));
    EXPECT_EQ(store.tags.value(36867).type, 2);
    EXPECT_EQ(store.tags.value(36868).text, QString("2024:06:15 10:21:33"));
    EXPECT_EQ(store.tags.value(306).text, QString("2024:06:15 10:21:34"));
    EXPECT_EQ(store.tags.value(271).text, QString("Canon"));
    EXPECT_EQ(store.tags.value(272).text, QString("Canon EOS R5"));
    EXPECT_EQ(store.tags.value(42033).text, QString("025021000417"));
    EXPECT_EQ(store.tags.value(34855).ints, QVector<qint32>{400});
    EXPECT_TRUE(store.tags.contains(0));  // GPSVersionID from CMT4
    EXPECT_FALSE(store.tags.contains(37500));
    // The maker note: CMT3 from its directory on, at the offset its own values count from.
    ASSERT_EQ(uint32_t(store.makerNote.size()), cmt3 - 8);
    EXPECT_EQ(0, std::memcmp(store.makerNote.constData(), &file[at3 + 8], cmt3 - 8));
    EXPECT_EQ(store.makerNoteOffset, 8);

    // Recycling resets the records.
    o.reader.recycleRaw();
    EXPECT_EQ(o.reader.imgdata.tiff_blocks[0].length, 0u);
    EXPECT_TRUE(o.reader.readCr3TiffBlock().empty());
}

TEST(Cr3Reader, ThumbnailsJpegAndHevcBoxStream)
{
    for (const cr3::Thumbnail kind : {cr3::Thumbnail::Jpeg, cr3::Thumbnail::Hevc}) {
        SCOPED_TRACE(kind == cr3::Thumbnail::Jpeg ? "jpeg" : "hevc");
        Opened o;
        cr3::Options options;
        options.thumbnail = kind;
        ASSERT_EQ(openFixture(o, options), KORVEL_SUCCESS);
        EXPECT_EQ(o.reader.imgdata.thumbnail.length, 0u);
        ASSERT_EQ(o.reader.unpack_thumb(), KORVEL_SUCCESS);
        const korvel_thumbnail_t &t = o.reader.imgdata.thumbnail;
        EXPECT_EQ(t.format, kind == cr3::Thumbnail::Jpeg ? KORVEL_THUMB_JPEG : KORVEL_THUMB_HEVC_BOXES);
        ASSERT_EQ(t.length, o.fixture.thumbnail.size());
        EXPECT_EQ(0, std::memcmp(t.data, o.fixture.thumbnail.data(), t.length));
        EXPECT_EQ(t.width, 160);
        EXPECT_EQ(t.height, 120);
        if (kind == cr3::Thumbnail::Hevc) {
            // The stream starts with the boxes the HEVC thumbnail decoder walks.
            const std::string boxes(reinterpret_cast<const char *>(t.data), t.length);
            EXPECT_EQ(boxes.substr(4, 4), "CISZ");
            EXPECT_NE(boxes.find("hvcC"), std::string::npos);
            EXPECT_NE(boxes.find("colr"), std::string::npos);
            EXPECT_NE(boxes.find("IMGD"), std::string::npos);
            // ... and the engine's HEVC thumbnail decoder makes a picture of it.
            HevcDecoder decoder;
            HevcImage image;
            ASSERT_TRUE(decodeHevcThumbnail(decoder, t.data, t.length, 8, 0, false, image));
            EXPECT_EQ(image.width, 160);
            EXPECT_EQ(image.height, 120);
            EXPECT_EQ(image.transferCharacteristics, 16);  // PQ
        }
    }
}

TEST(Cr3Reader, CRawIsIdentifiedButNotDecoded)
{
    Opened o;
    cr3::Options options;
    options.cmp1WaveletLevels = 3;
    ASSERT_EQ(openFixture(o, options), KORVEL_SUCCESS);
    EXPECT_STREQ(o.reader.imgdata.idata.model, "EOS R5");
    EXPECT_EQ(o.reader.imgdata.idata.frame_count, 2);
    EXPECT_EQ(o.reader.unpack(), KORVEL_ERROR_NOT_DECODED);
    EXPECT_EQ(o.reader.imgdata.rawdata.raw_plane, nullptr);
}

namespace {

// The real raw sizes whose colour planes have an odd height (2825, 2793 and 2273 rows); the
// other bodies' sizes are multiples of 4 both ways, like the smaller fixtures. Each a case of its own.
struct RealSize
{
    const char *model;
    uint32_t width, height;
};

const RealSize realSizes[] = {{"EOS R5 Mark II", 8480, 5650}, {"EOS R5", 8352, 5586}, {"EOS R", 6888, 4546}};

void PrintTo(const RealSize &c, std::ostream *os) { *os << c.model; }

std::string realSizeName(const ::testing::TestParamInfo<RealSize> &info)
{
    return caseName(info.param.model);
}

class Cr3RealSize : public ::testing::TestWithParam<RealSize>
{
};

} // namespace

TEST_P(Cr3RealSize, IsDecoded)
{
    const RealSize &c = GetParam();
    Opened o;
    cr3::Options options;
    options.model = c.model;
    options.width = c.width;
    options.height = c.height;
    options.frames = 1;
    ASSERT_EQ(openFixture(o, options), KORVEL_SUCCESS);
    const korvel_data_t &d = o.reader.imgdata;
    EXPECT_STREQ(d.idata.model, c.model);
    ASSERT_EQ(d.sizes.raw_width, c.width);
    ASSERT_EQ(d.sizes.raw_height, c.height);
    expectFrameUnpacked(o, 0, c.width);
}

INSTANTIATE_TEST_SUITE_P(Cr3Reader, Cr3RealSize, ::testing::ValuesIn(realSizes), realSizeName);

// Both Canon formats name the body by the maker note's model ID where the reader knows it, else by
// the written Model tag with the abbreviations spelled out.
TEST(Cr3Reader, NamesTheBodyByItsModelIdElseByItsWrittenName)
{
    struct Case
    {
        bool cr2;
        const char *body, *written;
        int64_t modelId;  // -1: the body's own
        const char *name;
    } cases[] = {
        {false, "EOS R5 Mark II", "EOS R5m2", -1, "EOS R5 Mark II"},
        {false, "EOS R5 Mark II", "EOS R5m2", 0, "EOS R5 Mark II"},
        {false, "EOS R6 Mark II", "EOS R6m2", -1, "EOS R6 Mark II"},
        {false, "EOS R6 Mark II", "EOS R6m2", 0, "EOS R6 Mark II"},
        {false, "EOS R5", "EOS R5", 0x80000481, "EOS R6 Mark II"},     // the ID wins
        {false, "EOS R6", "EOS R5m2", 0x80000453, "EOS R5 Mark II"},   // an ID not in the table
        {false, "EOS R6", "EOS R6", -1, "EOS R6"},
        {false, "EOS M50", "EOS M50", -1, "EOS M50"},
        {false, "EOS R5 C", "EOS R5 C", -1, "EOS R5 C"},
        {true, "EOS 5D Mark IV", "EOS 5D Mark IV", -1, "EOS 5D Mark IV"},
        {true, "EOS 5D Mark IV", "EOS 5D Mark IV", 0x80000421, "EOS R5"},
        {true, "EOS 5D Mark IV", "EOS R6m2", 0, "EOS R6 Mark II"},
        {true, "EOS 350D", "EOS 350D", -1, "EOS 350D"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cr2 ? "CR2 " : "CR3 ") + c.written + " / " + std::to_string(c.modelId));
        std::vector<uint8_t> file;
        if (c.cr2) {
            Cr2FixtureOptions options;
            options.model = c.body;
            options.writtenModel = c.written;
            options.modelId = c.modelId;
            Cr2Fixture fixture;
            std::string error;
            ASSERT_TRUE(makeCr2Fixture(options, fixture, error)) << error;
            file = fixture.file;
        } else {
            cr3::Options options;
            options.width = 256;
            options.height = 128;
            options.model = c.body;
            options.writtenModel = c.written;
            options.modelId = c.modelId;
            file = cr3::build(options).file;
        }
        Korvel reader;
        ASSERT_EQ(reader.open_buffer(file.data(), file.size()), KORVEL_SUCCESS) << reader.refusal_reason();
        EXPECT_STREQ(reader.imgdata.idata.make, "Canon");
        EXPECT_STREQ(reader.imgdata.idata.model, c.name);
    }
}
