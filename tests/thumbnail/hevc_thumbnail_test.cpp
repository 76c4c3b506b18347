/*
 * Runs complete box streams through decodeHevcThumbnail and checks the picture or the refusal that
 * comes out. Good fixtures are compared with reference images and tried with different depth
 * limits, alpha and crops; damaged streams are made from the same fixtures by rebuilding their
 * boxes. Each test keeps one decoder for its calls, so state left by an earlier stream would show
 * up in a later result. Picture size limits and the colour fields after a failure are covered too.
 */
#include "engine/thumbnail/hevc_boxes.h"
#include "engine/thumbnail/hevc_decoder.h"
#include "engine/thumbnail/hevc_parameter_sets.h"
#include "engine/thumbnail/hevc_thumbnail.h"
#include "thumbnail_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Both figures cover the colour samples of the compared rows: mean is on the 0 to 255 scale,
// farOff is a fraction from 0 to 1.
struct Difference
{
    double mean = 0;
    double farOff = 0; // share of samples more than 10 off
};

// Per-sample difference of the first rows of an 8-bit RGB picture and a reference image.
Difference compare(const HevcImage &image, const QImage &reference, int rows)
{
    // The reference must have at least this many rows and as many columns as the image, with three
    // bytes per pixel in the same order. Neither rows nor width may be 0, as their product is the
    // divisor below.
    Difference d;
    long long sum = 0, far = 0;
    for (int y = 0; y < rows; ++y) {
        // Rows are looked up separately on each side: QImage may pad its scan lines, while the
        // decoded rows are packed at width * 3 bytes.
        const uchar *ref = reference.constScanLine(y);
        const uint8_t *got = image.pixels.data() + static_cast<size_t>(y) * image.width * 3;
        for (int i = 0; i < image.width * 3; ++i) {
            const int diff = std::abs(int(got[i]) - int(ref[i]));
            sum += diff;
            // A difference of exactly 10 does not count as far off; 11 does.
            far += diff > 10;
        }
    }
    const double samples = double(rows) * image.width * 3;
    d.mean = double(sum) / samples;
    d.farOff = double(far) / samples;
    return d;
}

// The committed streams against ffmpeg's rendering. ffmpeg interpolates chroma and rounds,
// we take the nearest chroma sample and truncate, so allow a small mean difference and a few
// larger ones along the colour edges of the grey square.
TEST(HevcThumbnail, FixturesMatchFfmpegRendering)
{
    struct Fixture
    {
        const char *name;
        int width, height;
        int colourKind;
    } fixtures[] = {
        {"yuv420_8bit_bt709_limited", 64, 48, 1},
        {"yuv422_8bit_nocolr", 64, 48, 0},
        {"yuv420_10bit_pq_full", 64, 48, 1},
        {"yuv422_10bit_pq_full", 160, 120, 1},
    };
    // Shared by fixtures of different chroma formats, depths and sizes, so moving from one to the
    // next is tested as well.
    HevcDecoder decoder;
    for (const Fixture &f : fixtures) {
        SCOPED_TRACE(f.name);
        const QByteArray stream = hevcFixture(QString::fromLatin1(f.name));
        const QImage reference = hevcReference(QString::fromLatin1(f.name));
        ASSERT_FALSE(stream.isEmpty());
        ASSERT_EQ(reference.size(), QSize(f.width, f.height));

        HevcImage image;
        // The arguments after the length are the depth limit, the crop and the alpha flag: 8-bit
        // output, 8 rows cropped, no alpha.
        ASSERT_TRUE(decodeHevcThumbnail(decoder, bytesOf(stream), lengthOf(stream), 8, 8, false, image));
        EXPECT_EQ(image.pixelFormat, 67u);
        EXPECT_EQ(image.width, f.width);
        EXPECT_EQ(image.height, f.height - 8);
        // Cropping lowers height but keeps the rows in the buffer: 64 x 48 still gives 9216 bytes
        // though height says 40. Code that sizes the buffer by height would be wrong.
        ASSERT_EQ(image.pixels.size(), size_t(f.width * f.height * 3));
        EXPECT_EQ(image.colourKind, f.colourKind);

        // Compares the full uncropped height, which works because the cropped rows are still
        // stored.
        const Difference d = compare(image, reference, f.height);
        EXPECT_LT(d.mean, 2.5);
        EXPECT_LT(d.farOff, 0.02);
        // Printed for passing fixtures too, so a slow rise towards the limits can be seen in the
        // test log.
        std::printf("%s: mean difference %.2f, %.2f%% of samples more than 10 off\n", f.name, d.mean, 100 * d.farOff);
    }
}

TEST(HevcThumbnail, ConverterChoiceAndCrop)
{
    // The depth limit is a ceiling: the 8-bit picture stays at format 67 under a limit of 16,
    // while the 10-bit one gives 67 under 8 and 131 under 16. Alpha adds 1 to the format.
    struct Case
    {
        const char *fixture;
        int depthLimit;
        bool alpha;
        // Rows taken off the reported height, applied when at least one row is left: 47 of 48
        // leaves 1, but 48 leaves the picture whole, and so does -5.
        int crop;
        uint32_t format;
        int height;
    } cases[] = {
        {"yuv422_8bit_nocolr", 8, false, 8, 67, 40},
        {"yuv422_8bit_nocolr", 16, false, 8, 67, 40},
        {"yuv422_8bit_nocolr", 16, true, 0, 68, 48},
        {"yuv420_10bit_pq_full", 8, false, 47, 67, 1},
        {"yuv420_10bit_pq_full", 8, true, 48, 68, 48},
        {"yuv420_10bit_pq_full", 16, false, 8, 131, 40},
        {"yuv420_10bit_pq_full", 16, true, -5, 132, 48},
    };
    HevcDecoder decoder;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fixture << " limit " << c.depthLimit << " alpha " << c.alpha);
        const QByteArray stream = hevcFixture(QString::fromLatin1(c.fixture));
        HevcImage image;
        ASSERT_TRUE(decodeHevcThumbnail(decoder, bytesOf(stream), lengthOf(stream), c.depthLimit, c.crop, c.alpha, image));
        EXPECT_EQ(image.pixelFormat, c.format);
        EXPECT_EQ(image.height, c.height);
        // The format number holds the layout: format % 8 is the channel count and format / 64 the
        // bytes per sample. For 131 that is 3 and 2, so 3072 pixels take 18432 bytes. The crop has
        // no part in it.
        EXPECT_EQ(image.pixels.size(), size_t(64 * 48) * (c.format % 8) * (c.format / 64));
    }
}

// Rebuilds a fixture's stream from its boxes, with the given replacements.
std::vector<uint8_t> rebuilt(const QByteArray &stream, const std::vector<uint8_t> &extraFront, bool dropHvcC,
                             bool dropImgd, int imgdTrim = 0, int imgdUnitLengthDelta = 0)
{
    // The extra bytes must be complete boxes, since the scan starts with them.
    std::vector<uint8_t> out = extraFront;
    for (const HevcBox &b : parseBoxes(bytesOf(stream), lengthOf(stream))) {
        if ((dropHvcC && b.boxType == fourCc("hvcC")) || (dropImgd && b.boxType == fourCc("IMGD")))
            continue;
        // Works on a copy, so the fixture itself stays whole for the next case.
        std::vector<uint8_t> payload(b.payload, b.payload + b.payloadSize);
        if (b.boxType == fourCc("IMGD")) {
            // The trim must not exceed the payload, or the unsigned subtraction wraps round. The
            // box header is written from the shortened payload further down, so the box still fits
            // and just the unit inside it is too long.
            payload.resize(payload.size() - imgdTrim);
            if (payload.size() >= 8) {
                // Bytes 4 to 7 of the IMGD payload are the big-endian length of its first unit. A
                // delta of 1 makes that unit claim one byte more than the box holds.
                uint32_t n = uint32_t(payload[4]) << 24 | payload[5] << 16 | payload[6] << 8 | payload[7];
                n += imgdUnitLengthDelta;
                for (int i = 0; i < 4; ++i)
                    payload[4 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
            }
        }
        std::vector<uint8_t> header;
        // The size field counts its own header, hence the 8.
        appendBe32(header, static_cast<uint32_t>(payload.size() + 8));
        appendBe32(header, b.boxType);
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), payload.begin(), payload.end());
    }
    return out;
}

TEST(HevcThumbnail, FaultsGiveFalseAndLeavePixelsAlone)
{
    const QByteArray good = hevcFixture(QStringLiteral("yuv420_8bit_bt709_limited"));
    // The streams fail at different stages: a required box is missing, the picture unit runs past
    // its box, or the scan finds nothing usable at all.
    struct Case
    {
        const char *what;
        std::vector<uint8_t> stream;
    } cases[] = {
        {"no hvcC", rebuilt(good, {}, true, false)},
        {"no IMGD", rebuilt(good, {}, false, true)},
        {"IMGD unit one byte past its box", rebuilt(good, {}, false, false, 0, 1)},
        {"IMGD cut short", rebuilt(good, {}, false, false, 5)},
        {"8 bytes", {0, 0, 0, 8, 'h', 'v', 'c', 'C'}},
        {"garbage", std::vector<uint8_t>(300, 0x5A)},
    };
    HevcDecoder decoder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HevcImage image;
        // A marker: the width must still be 3 after the failure, which shows that the size is not
        // written before decoding has succeeded.
        image.width = 3;
        EXPECT_FALSE(decodeHevcThumbnail(decoder, c.stream.data(), static_cast<uint32_t>(c.stream.size()), 8, 8,
                                         false, image));
        EXPECT_EQ(image.width, 3);
        EXPECT_EQ(image.pixelFormat, 0u);
        EXPECT_TRUE(image.pixels.empty());
    }

    const QByteArray mono = hevcFixture(QStringLiteral("gray_8bit"));
    // An empty stream would be refused as well, so without this check a fixture that failed to
    // load would pass the test.
    ASSERT_FALSE(mono.isEmpty());
    HevcImage image;
    EXPECT_FALSE(decodeHevcThumbnail(decoder, bytesOf(mono), lengthOf(mono), 8, 8, false, image));
    EXPECT_TRUE(image.pixels.empty());
}

namespace {

// The SPS NAL unit of a box stream's hvcC.
std::vector<uint8_t> spsOf(const QByteArray &stream)
{
    // The boxes point into the caller's stream, which stays alive for the whole call; the SPS is
    // returned as a copy.
    const std::vector<HevcBox> boxes = parseBoxes(bytesOf(stream), lengthOf(stream));
    const int32_t hvcC = findBox(boxes, fourCc("hvcC"));
    if (hvcC < 0)
        return {};
    const std::vector<uint8_t> units = hvcCToNalStream(boxes[hvcC].payload, boxes[hvcC].payloadSize);
    // Walks units of a 4-byte length and that many bytes, reading a length only while four bytes
    // are left. A 2-byte unit at 0 puts the next one at 6.
    for (size_t at = 0; at + 4 <= units.size();) {
        const uint32_t n = uint32_t(units[at]) << 24 | uint32_t(units[at + 1]) << 16 | uint32_t(units[at + 2]) << 8 | units[at + 3];
        // Returned without its length prefix, as readSpsPictureSize expects the unit to start at
        // its NAL header.
        if (hevcNalType(units.data() + at + 4, n) == int(kHevcSpsNalType))
            return std::vector<uint8_t>(units.begin() + long(at) + 4, units.begin() + long(at + 4 + n));
        at += 4 + n;
    }
    return {};
}

} // namespace

// A decoder allocates and decodes the size an SPS claims, whatever the slice data holds: the
// size is read first and a picture beyond any thumbnail is refused before decoding.
TEST(HevcThumbnail, PictureSizeIsReadFromTheSpsAndBoundedBeforeDecoding)
{
    // decodes separates the sizes that are accepted from those refused; 2048 x 2050 is already too
    // large.
    struct Fixture
    {
        const char *name;
        uint32_t width, height;
        bool decodes;
    } fixtures[] = {
        {"yuv420_8bit_bt709_limited", 64, 48, true},
        {"yuv422_10bit_pq_full", 160, 120, true},
        {"sps_2048x2050", 2048, 2050, false},
        {"sps_16384x16384", 16384, 16384, false},
    };
    HevcDecoder decoder;
    for (const Fixture &f : fixtures) {
        SCOPED_TRACE(f.name);
        const QByteArray stream = hevcFixture(QString::fromLatin1(f.name));
        const std::vector<uint8_t> sps = spsOf(stream);
        ASSERT_FALSE(sps.empty());
        uint32_t width = 0, height = 0;
        // The size must be readable for the refused fixtures too, otherwise their failure could
        // come from a broken SPS and say nothing about the limit.
        ASSERT_TRUE(readSpsPictureSize(sps.data(), uint32_t(sps.size()), width, height));
        EXPECT_EQ(width, f.width);
        EXPECT_EQ(height, f.height);
        // An SPS cut short before its size fields is no size at all.
        EXPECT_FALSE(readSpsPictureSize(sps.data(), 12, width, height));

        HevcImage image;
        // Crop 0 keeps the full height, so the decoded size can be compared directly with the one
        // read from the SPS.
        EXPECT_EQ(decodeHevcThumbnail(decoder, bytesOf(stream), lengthOf(stream), 8, 0, false, image), f.decodes);
        EXPECT_EQ(image.pixels.empty(), !f.decodes);
        if (f.decodes) {
            EXPECT_EQ(uint32_t(image.width), f.width);
            EXPECT_EQ(uint32_t(image.height), f.height);
        }
    }
}

TEST(HevcThumbnail, ColourBoxIsReadEvenWhenDecodingFails)
{
    const QByteArray good = hevcFixture(QStringLiteral("yuv420_10bit_pq_full"));
    // The unit length is one too high, which makes decoding fail while the colr box stays intact.
    const std::vector<uint8_t> broken = rebuilt(good, {}, false, false, 0, 1);
    HevcDecoder decoder;
    HevcImage image;
    EXPECT_FALSE(decodeHevcThumbnail(decoder, broken.data(), static_cast<uint32_t>(broken.size()), 8, 8, false, image));
    // The colour fields are therefore the exception to a failed call leaving the image alone: they
    // are filled although there is no picture.
    EXPECT_EQ(image.colourKind, 1);
    EXPECT_EQ(image.transferCharacteristics, 16);
}

TEST(HevcThumbnail, BoxesOfOtherTypesAndSecondCopiesAreIgnored)
{
    const QByteArray small = hevcFixture(QStringLiteral("yuv420_8bit_bt709_limited"));
    const QByteArray large = hevcFixture(QStringLiteral("yuv422_10bit_pq_full"));
    // The 64x48 stream's boxes first: its hvcC and IMGD count, the 160x120 ones behind are ignored.
    std::vector<uint8_t> stream = rebuilt(small, box("skip", {1, 2, 3}), false, false);
    // The second fixture is appended whole, so the stream holds two complete sets of boxes and the
    // scan passes over both.
    stream.insert(stream.end(), large.begin(), large.end());
    HevcDecoder decoder;
    HevcImage image;
    ASSERT_TRUE(decodeHevcThumbnail(decoder, stream.data(), static_cast<uint32_t>(stream.size()), 8, 0, false, image));
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 48);
    // The colour box also counts from the first set: the 160x120 stream would give 9 here.
    EXPECT_EQ(image.matrixCoefficients, 1);
}

// Copies the payload of the first box of that type, without its header, ready to be wrapped again
// by box(). A missing box gives an empty vector.
std::vector<uint8_t> payloadOf(const QByteArray &stream, const char (&type)[5])
{
    const std::vector<HevcBox> boxes = parseBoxes(bytesOf(stream), lengthOf(stream));
    const int32_t i = findBox(boxes, fourCc(type));
    return i < 0 ? std::vector<uint8_t>() : std::vector<uint8_t>(boxes[i].payload, boxes[i].payload + boxes[i].payloadSize);
}

// One worker decoder serves many files: a broken stream, or one that stopped half-way,
// must never leave a picture that comes out as the next file's thumbnail.
TEST(HevcThumbnail, DecoderStartsAfreshForEveryThumbnail)
{
    const QByteArray small = hevcFixture(QStringLiteral("yuv420_8bit_bt709_limited"));
    const QByteArray large = hevcFixture(QStringLiteral("yuv422_10bit_pq_full"));
    // The steps below depend on sharing this decoder and on their order: two failures first, then
    // good streams.
    HevcDecoder decoder;

    // Parameter sets and a whole picture pushed, then the push fails on a truncated second unit.
    std::vector<uint8_t> imgd = payloadOf(large, "IMGD");
    // The added unit claims 0x00000100 = 256 bytes but has one. The units before it are complete,
    // so the decoder has already been given a picture when the fault is met.
    imgd.insert(imgd.end(), {0, 0, 1, 0, 0x26});
    const std::vector<uint8_t> halfPushed = concat({box("hvcC", payloadOf(large, "hvcC")), box("IMGD", imgd)});
    HevcImage failed;
    EXPECT_FALSE(decodeHevcThumbnail(decoder, halfPushed.data(), static_cast<uint32_t>(halfPushed.size()), 8, 0,
                                     false, failed));

    // The next file carries a picture without parameter sets: nothing may come out.
    const std::vector<uint8_t> noParameterSets =
        concat({box("hvcC", std::vector<uint8_t>(23, 0)), box("IMGD", payloadOf(small, "IMGD"))});
    // 23 zero bytes put 0 at the array count, so this stream brings no parameter sets. A result
    // here could only come from what the large stream left in the decoder.
    HevcImage none;
    EXPECT_FALSE(decodeHevcThumbnail(decoder, noParameterSets.data(), static_cast<uint32_t>(noParameterSets.size()),
                                     8, 0, false, none));

    // The sizes alternate, so a picture left over from the call before would show as the wrong
    // width. The first round also proves that the decoder still works after the two failures.
    for (int round = 0; round < 3; ++round) {
        HevcImage a, b;
        ASSERT_TRUE(decodeHevcThumbnail(decoder, bytesOf(small), lengthOf(small), 8, 0, false, a));
        EXPECT_EQ(a.width, 64);
        ASSERT_TRUE(decodeHevcThumbnail(decoder, bytesOf(large), lengthOf(large), 8, 0, false, b));
        EXPECT_EQ(b.width, 160);
    }
}

} // namespace
