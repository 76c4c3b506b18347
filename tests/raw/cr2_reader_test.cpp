// Our reader against CR2 fixtures written by an independent writer.

#include "cr2_test_support.h"
#include "engine/raw/korvel_exif.h"

#include <cstring>
#include <sys/stat.h>

namespace {

// Compares the decoded plane with the packed, row-major samples in `expected`, which must hold at
// least raw_width * raw_height values. Differences are counted and reported once, because an
// expectation per pixel could print hundreds of thousands of failures for a single bad frame. The
// null check leaves only this helper, not the calling test.
void expectFrameEquals(const Korvel &raw, const std::vector<uint16_t> &expected, const char *what)
{
    const korvel_data_t &d = raw.imgdata;
    ASSERT_NE(d.rawdata.raw_plane, nullptr) << what;
    size_t mismatches = 0;
    for (size_t y = 0; y < d.sizes.raw_height; ++y) {
        // raw_pitch is in bytes while raw_plane points to 16-bit samples, hence the division by 2:
        // with a pitch of 2176, row 1 starts at sample 1088.
        const uint16_t *row = d.rawdata.raw_plane + y * d.sizes.raw_pitch / 2;
        for (size_t x = 0; x < d.sizes.raw_width; ++x)
            mismatches += row[x] != expected[y * d.sizes.raw_width + x];
    }
    EXPECT_EQ(mismatches, 0u) << what;
}

// Each case writes one fixture layout and decodes every frame of it with a fresh reader, so no
// state carries over from one frame to the next.
TEST(Cr2Reader, DecodesEveryLayoutBitExactly)
{
    struct Case {
        const char *name;
        int components;
        bool wide;
        bool sliceTag;
        std::vector<int> slices;
        int frames;
    };
    // A slice list holds the number of leading slices, their width and the width of the last one,
    // and must add up to the row: 2 * 400 + 288 and 3 * 40 + 968 both give 1088. A new case that
    // breaks this sum would not describe a full row.
    const std::vector<Case> cases = {
        {"5D Mark IV style", 2, true, true, {}, 2},
        {"four components", 4, true, true, {}, 2},
        {"plain rows, no slices", 2, false, false, {}, 1},
        {"three slices", 4, false, true, {2, 400, 288}, 1},
        {"narrow first slices", 2, true, true, {3, 40, 968}, 1},
    };
    for (const Case &c : cases) {
        Cr2FixtureOptions options;
        options.components = c.components;
        options.wideLayout = c.wide;
        options.sliceTag = c.sliceTag;
        options.sliceLayout = c.slices;
        options.frames = c.frames;
        const Cr2Fixture fixture = makeFixture(options);
        for (int frame = 0; frame < c.frames; ++frame) {
            Korvel raw;
            // The selector has to be set before open_buffer(), which already checks it against the
            // frames in the file.
            raw.imgdata.params.frame_selector = frame;
            ASSERT_EQ(raw.open_buffer(fixture.file.data(), fixture.file.size()), 0) << c.name;
            // The count is that of the whole file, whichever frame is selected.
            EXPECT_EQ(raw.imgdata.idata.frame_count, c.frames) << c.name;
            ASSERT_EQ(raw.unpack(), 0) << c.name;
            // Two bytes per sample and no padding at the end of a row.
            EXPECT_EQ(raw.imgdata.sizes.raw_pitch, uint32_t(options.width * 2));
            expectFrameEquals(raw, fixture.frames[size_t(frame)], c.name);
        }
    }
}

TEST(Cr2Reader, IdentifiesCameraGeometryLevelsAndThumbnail)
{
    const Cr2Fixture fixture = makeFixture();
    Korvel raw;
    ASSERT_EQ(raw.open_buffer(fixture.file.data(), fixture.file.size()), 0);
    // A reference, so the checks after unpack_thumb() see what that call filled in.
    const korvel_data_t &d = raw.imgdata;
    EXPECT_STREQ(d.idata.make, "Canon");
    EXPECT_STREQ(d.idata.model, "EOS 5D Mark IV");
    EXPECT_EQ(std::string(d.idata.serial), fixture.serial);
    EXPECT_EQ(d.idata.frame_count, 2);
    EXPECT_FLOAT_EQ(d.other.iso_speed, 400.0f);
    EXPECT_EQ(d.sizes.flip, 0);
    korvel_decoder_info_t info{};
    raw.get_decoder_info(&info);
    EXPECT_STREQ(info.decoder_name, "lossless_jpeg_load_raw()");

    EXPECT_EQ(d.sizes.raw_width, 1088);
    EXPECT_EQ(d.sizes.raw_height, 560);
    EXPECT_EQ(d.sizes.left_margin, fixture.left);
    EXPECT_EQ(d.sizes.top_margin, fixture.top);
    // The fixture's borders are inclusive: a left of 10 and a right of 19 would make a width of
    // 10, hence the + 1.
    EXPECT_EQ(d.sizes.width, fixture.right - fixture.left + 1);
    EXPECT_EQ(d.sizes.height, fixture.bottom - fixture.top + 1);
    const korvel_inset_crop_t crop = d.sizes.raw_inset_crops[0];
    EXPECT_EQ(crop.left, fixture.left);
    EXPECT_EQ(crop.top, fixture.top);
    EXPECT_EQ(crop.width, d.sizes.width);
    EXPECT_EQ(crop.height, d.sizes.height);

    // CFA R G / G B: colour indices 0 R, 1 G, 2 B, 3 second G.
    EXPECT_EQ(raw.COLOR(0, 0), 0);
    EXPECT_EQ(raw.COLOR(0, 1), 1);
    EXPECT_EQ(raw.COLOR(1, 0), 3);
    EXPECT_EQ(raw.COLOR(1, 1), 2);
    // The pattern repeats every two rows and columns, so only parity counts: (55, 148) is odd and
    // even like (1, 0), and (54, 149) is even and odd like (0, 1).
    EXPECT_EQ(raw.COLOR(55, 148), 3);
    EXPECT_EQ(raw.COLOR(54, 149), 1);

    // Black per colour index = cblack + black; RGGB order in the file.
    const int rggbOfIndex[4] = {0, 1, 3, 2};
    // Colour index 2 is blue, which the file stores last, and index 3 is the second green, which
    // it stores third, so the table swaps those two positions. Only the sum of the per-colour and
    // the common black is checked; how the reader splits them is left free.
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(d.color.cblack[c] + d.color.black, fixture.black[rggbOfIndex[c]]) << c;
        EXPECT_FLOAT_EQ(d.color.wb_multipliers[c], float(fixture.asShot[rggbOfIndex[c]])) << c;
        EXPECT_EQ(d.color.wb_presets[1][c], fixture.daylight[rggbOfIndex[c]]) << c;
        EXPECT_EQ(d.color.wb_presets[11][c], fixture.shade[rggbOfIndex[c]]) << c;
    }
    // Adding 2 before dividing by 4 rounds to the nearest integer: a sum of 2050 gives 513, where
    // plain division would give 512.
    EXPECT_EQ(d.color.average_black, (fixture.black[0] + fixture.black[1] + fixture.black[2] + fixture.black[3] + 2) / 4);
    EXPECT_EQ(d.color.specular_white, fixture.specularWhite);
    EXPECT_EQ(d.color.normal_white, fixture.normalWhite);
    // No embedded TIFF block is recorded for a CR2. readCr3TiffBlock() relies on this to return
    // nothing for such a file.
    EXPECT_EQ(d.tiff_blocks[0].position, 0u);
    EXPECT_EQ(d.tiff_blocks[1].length, 0u);

    // Opening leaves the thumbnail unloaded; its length is set only by unpack_thumb().
    EXPECT_EQ(d.thumbnail.length, 0u);
    ASSERT_EQ(raw.unpack_thumb(), 0);
    EXPECT_EQ(d.thumbnail.format, KORVEL_THUMB_JPEG);
    // Must stop the test on a mismatch, since the memcmp below reads previewLength bytes from the
    // thumbnail.
    ASSERT_EQ(d.thumbnail.length, fixture.previewLength);
    EXPECT_EQ(std::memcmp(d.thumbnail.data, fixture.file.data() + fixture.previewOffset, fixture.previewLength), 0);
}

// The flip is known once the file is open, so nothing is unpacked here. Orientation 8 becomes flip
// 5, and the mirrored orientation 2 gives 0, the same as an upright picture.
TEST(Cr2Reader, OrientationBecomesFlip)
{
    const std::vector<std::pair<int, int>> cases = {{1, 0}, {3, 3}, {6, 6}, {8, 5}, {2, 0}};
    for (auto [orientation, flip] : cases) {
        Cr2FixtureOptions options;
        options.orientation = orientation;
        options.frames = 1;
        const Cr2Fixture fixture = makeFixture(options);
        Korvel raw;
        ASSERT_EQ(raw.open_buffer(fixture.file.data(), fixture.file.size()), 0);
        EXPECT_EQ(raw.imgdata.sizes.flip, flip) << orientation;
    }
}

// Without the colour data the file states no black levels, so they are estimated from the pixels
// and can be checked only after unpack(). The estimate may be off by 2 per colour.
TEST(Cr2Reader, BlackFromMaskedColumnsWithoutColorData)
{
    Cr2FixtureOptions options;
    options.colorData = false;
    options.frames = 1;
    const Cr2Fixture fixture = makeFixture(options);
    Korvel raw;
    ASSERT_EQ(raw.open_buffer(fixture.file.data(), fixture.file.size()), 0);
    // The fallback white level is 2^14 - 1 and is in place before unpacking.
    EXPECT_EQ(raw.imgdata.color.specular_white, 16383);
    ASSERT_EQ(raw.unpack(), 0);
    const int rggbOfIndex[4] = {0, 1, 3, 2};
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(raw.imgdata.color.cblack[c] + raw.imgdata.color.black, fixture.black[rggbOfIndex[c]], 2) << c;
    // Zero marks a missing as-shot white balance.
    EXPECT_FLOAT_EQ(raw.imgdata.color.wb_multipliers[0], 0.0f);
}

// One reader goes through a refused open, a good one and a recycle. The selector is a caller's
// setting and outlives all of them, while the decoded data does not.
TEST(Cr2Reader, FrameSelectorSurvivesRecycleAndBoundsFrameCount)
{
    Cr2FixtureOptions options;
    options.frames = 1;
    const Cr2Fixture single = makeFixture(options);
    const Cr2Fixture dual = makeFixture();
    Korvel raw;
    raw.imgdata.params.frame_selector = 1;
    raw.recycle();
    EXPECT_EQ(raw.imgdata.params.frame_selector, 1);
    // Selector 1 asks for a second frame, which this file lacks, so the open itself fails instead
    // of falling back to frame 0.
    EXPECT_NE(raw.open_buffer(single.file.data(), single.file.size()), 0);
    // Recycling after the refused open makes the same reader usable for the next file.
    raw.recycle();
    ASSERT_EQ(raw.open_buffer(dual.file.data(), dual.file.size()), 0);
    ASSERT_EQ(raw.unpack(), 0);
    expectFrameEquals(raw, dual.frames[1], "second frame");
    raw.recycle();
    EXPECT_EQ(raw.imgdata.rawdata.raw_plane, nullptr);
    EXPECT_EQ(raw.imgdata.params.frame_selector, 1);
    // With the input released there is nothing to decode, so unpack() reports an error.
    EXPECT_NE(raw.unpack(), 0);
}

TEST(Cr2Reader, ExifCaptureThroughTheRawReader)
{
    const Cr2Fixture fixture = makeFixture();
    const std::string path = tempPath("exif.CR2");
    writeBytes(path, fixture.file);
    Korvel_EXIF reader(0);
    reader.recycleRaw();
    // The path is widened byte by byte, which is right only for ASCII, so the temporary folder's
    // path must be ASCII too.
    ASSERT_EQ(reader.open_file(std::wstring(path.begin(), path.end()).c_str()), 0);
    const ExifTagStore &store = reader.exifStore;
    EXPECT_EQ(store.tags.value(36867).text, QString::fromStdString(fixture.dateTimeOriginal));
    EXPECT_EQ(store.tags.value(36868).text, QString::fromStdString(fixture.dateTimeOriginal));
    EXPECT_EQ(store.tags.value(306).text, QString::fromStdString(fixture.dateTime));
    EXPECT_EQ(store.tags.value(271).text, QString("Canon"));
    EXPECT_EQ(store.tags.value(34855).ints, QVector<qint32>{400});
    // The maker note is not in the tag map; the store keeps it in its own field, with its file
    // offset.
    EXPECT_FALSE(store.tags.contains(37500));
    ASSERT_GT(store.makerNote.size(), 100);
    ASSERT_GT(store.makerNoteOffset, 0);
    EXPECT_EQ(std::memcmp(store.makerNote.constData(), fixture.file.data() + store.makerNoteOffset,
                          size_t(store.makerNote.size())), 0);
    // The maker note's footer names its own offset.
    EXPECT_EQ(le32(fixture.file, size_t(store.makerNoteOffset + store.makerNote.size() - 4)),
              uint32_t(store.makerNoteOffset));
    EXPECT_TRUE(reader.readCr3TiffBlock().empty());

    // `store` refers to the reader's live store, which recycleRaw() empties, so a copy is needed
    // for the later comparison.
    const ExifTagStore first = store;
    reader.recycleRaw();
    EXPECT_TRUE(reader.exifStore.tags.isEmpty());
    EXPECT_EQ(reader.exifStore.makerNoteOffset, 0);
    // Selecting the other frame must not change the captured metadata, as both opens read the same
    // file.
    reader.imgdata.params.frame_selector = 1;
    ASSERT_EQ(reader.open_file(std::wstring(path.begin(), path.end()).c_str()), 0);
    EXPECT_EQ(reader.exifStore.tags.size(), first.tags.size());
    EXPECT_EQ(reader.exifStore.makerNote, first.makerNote);
    std::remove(path.c_str());
}

TEST(Cr2Reader, WidePathsAndMissingFiles)
{
    Cr2FixtureOptions options;
    options.frames = 1;
    const Cr2Fixture fixture = makeFixture(options);
    // An empty name yields a path ending in an underscore, to which each case appends its own
    // folder name.
    const std::string prefix = tempPath("");
    // Characters of every UTF-8 length, in a folder and a file name: the four-byte ones from the
    // first plane above the basic one, the second and the last.
    struct Case
    {
        const char *utf8;
        std::wstring wide;
    };
    // A hex escape takes in every hex digit that follows, so a new name needs a character other
    // than 0-9 or a-f right after its last escape, as the space before "Trip" is.
    const Case cases[] = {
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", L"\u00E9t\u00E9 \u20AC"},
        {"\xF0\x9F\x93\xB7 Trip", L"\U0001F4F7 Trip"},
        {"\xF0\xA0\xAE\xB7 \xF0\x90\x80\x80", L"\U00020BB7 \U00010000"},
        {"\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.utf8);
        const std::string folder = prefix + c.utf8;
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string utf8 = folder + "/" + c.utf8 + ".CR2";
        writeBytes(utf8, fixture.file);
        // Files are created through the UTF-8 path and opened through the wide one, so the open
        // succeeds only if the reader's conversion gives the same bytes.
        const std::wstring wide = std::wstring(prefix.begin(), prefix.end()) + c.wide + L"/" + c.wide + L".CR2";
        Korvel raw;
        EXPECT_EQ(raw.open_file(wide.c_str()), 0) << raw.refusal_reason();
        raw.recycle();
        EXPECT_EQ(raw.open_file(utf8.c_str()), 0) << raw.refusal_reason();
        // The file goes first because rmdir removes only empty folders.
        std::remove(utf8.c_str());
        ::rmdir(folder.c_str());
    }
    Korvel raw;
    EXPECT_EQ(raw.open_file(L"/nonexistent/x.CR2"), KORVEL_ERROR_OPEN);
    raw.recycle();
    // A folder exists but is not a regular file, and is reported with the same code as a missing
    // path.
    EXPECT_EQ(raw.open_file(L"/tmp"), KORVEL_ERROR_OPEN);
}

} // namespace
