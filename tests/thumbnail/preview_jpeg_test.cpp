/*
 * Follows a stored thumbnail to a preview JPEG: makePreviewJpeg hands JPEG bytes through, while an
 * HEVC stream is decoded, colour-converted if a profile can be loaded, and encoded. The caller
 * owns the decoder and the transform and passes them to each call, so the tests can read from the
 * transform's state how far a call got. The later tests feed encodeJpeg and readJpegSize directly
 * with hand-built images and marker sequences.
 */
#include "engine/thumbnail/hevc_decoder.h"
#include "engine/thumbnail/jpeg_encoder.h"
#include "engine/thumbnail/pq_transform.h"
#include "engine/thumbnail/preview_jpeg.h"
#include "resources/resources.h"
#include "thumbnail_fixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Bytes that cannot be decoded give a null image, which then fails the size checks of the callers.
QImage decodedJpeg(const QByteArray &jpeg)
{
    return QImage::fromData(jpeg, "JPEG").convertToFormat(QImage::Format_RGB888);
}

// Centre of the flat grey square (code 144) of the 160x120 fixture.
QColor squareCentre(const QImage &image) { return image.pixelColor(36, 35); }

// gtest builds a new fixture object for each test, so no context or transform carries over from
// one test to the next.
struct PreviewTest : testing::Test
{
    HevcDecoder decoder;
    PqToSrgbTransform transform;
};

TEST_F(PreviewTest, JpegThumbnailPassesThroughUnchanged)
{
    // The literal contains a zero byte, so its length is given: 2 marker bytes, 17 of text and 3
    // more make 22. It would not decode, so getting it back shows that the bytes are not parsed.
    const QByteArray notReallyJpeg("\xFF\xD8 anything at all \x00\x01\x02", 22);
    EXPECT_EQ(makePreviewJpeg(ThumbnailJpeg, bytesOf(notReallyJpeg), lengthOf(notReallyJpeg), decoder, transform),
              notReallyJpeg);
    EXPECT_TRUE(makePreviewJpeg(ThumbnailJpeg, bytesOf(notReallyJpeg), 0, decoder, transform).isEmpty());
    EXPECT_FALSE(transform.hasContext());
}

TEST_F(PreviewTest, OtherFormatsGiveNoPreview)
{
    const QByteArray stream = hevcFixture(QStringLiteral("yuv422_10bit_pq_full"));
    // The stream is one that decodes under ThumbnailHevc, so only the format code can be the cause
    // of the empty result.
    for (int format : {0, 2, 3, 4, 5, 7, -1, 1000})
        EXPECT_TRUE(makePreviewJpeg(format, bytesOf(stream), lengthOf(stream), decoder, transform).isEmpty()) << format;
    EXPECT_TRUE(makePreviewJpeg(ThumbnailHevc, nullptr, 100, decoder, transform).isEmpty());
}

TEST_F(PreviewTest, HevcThumbnailBecomesCroppedSrgbJpeg)
{
    const QByteArray stream = hevcFixture(QStringLiteral("yuv422_10bit_pq_full"));
    const QByteArray jpeg = makePreviewJpeg(ThumbnailHevc, bytesOf(stream), lengthOf(stream), decoder, transform);
    ASSERT_GT(jpeg.size(), 15);
    EXPECT_TRUE(jpeg.startsWith("\xFF\xD8"));
    const QImage image = decodedJpeg(jpeg);
    // Of the fixture's 120 rows, 112 are left after cropping.
    EXPECT_EQ(image.size(), QSize(160, 112));
    // Little CMS's own calculator maps PQ code 144 through this profile to sRGB 238.
    const QColor grey = squareCentre(image);
    // The margin of 8 leaves room for the losses of HEVC and JPEG coding; all three channels are
    // checked because grey has to stay neutral.
    EXPECT_NEAR(grey.red(), 238, 8);
    EXPECT_NEAR(grey.green(), 238, 8);
    EXPECT_NEAR(grey.blue(), 238, 8);
    EXPECT_TRUE(transform.hasTransform());

    // The same decoder and transform now take a picture of another size, so nothing of the first
    // one may show in the result.
    const QByteArray small = hevcFixture(QStringLiteral("yuv420_8bit_bt709_limited"));
    EXPECT_EQ(decodedJpeg(makePreviewJpeg(ThumbnailHevc, bytesOf(small), lengthOf(small), decoder, transform)).size(),
              QSize(64, 40));
}

TEST_F(PreviewTest, BrokenHevcThumbnailGivesNoPreviewAndNoTransform)
{
    const QByteArray stream = hevcFixture(QStringLiteral("yuv422_10bit_pq_full"));
    // The lengths run from a single byte to one byte short of the whole stream; even that last cut
    // must give nothing.
    for (uint32_t length : {1u, 8u, 100u, lengthOf(stream) - 1})
        EXPECT_TRUE(makePreviewJpeg(ThumbnailHevc, bytesOf(stream), length, decoder, transform).isEmpty()) << length;
    const QByteArray mono = hevcFixture(QStringLiteral("gray_8bit"));
    EXPECT_TRUE(makePreviewJpeg(ThumbnailHevc, bytesOf(mono), lengthOf(mono), decoder, transform).isEmpty());
    // The transform is set up only after a successful decode, so these failures leave no context
    // behind.
    EXPECT_FALSE(transform.hasContext());
}

TEST(PreviewTransform, MadeOnceAndKept)
{
    QTemporaryDir dir;
    const QString profile = dir.filePath(QStringLiteral("pq.icc"));
    ombrelixInitResources();
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/icc/ITUR_2100_PQ_FULL.ICC"), profile));
    HevcDecoder decoder;
    PqToSrgbTransform transform(profile);
    const QByteArray stream = hevcFixture(QStringLiteral("yuv422_10bit_pq_full"));
    const QByteArray first = makePreviewJpeg(ThumbnailHevc, bytesOf(stream), lengthOf(stream), decoder, transform);
    // With the profile gone, a second load would fail and the pixels would stay as decoded. Equal
    // output therefore shows that the first transform was kept.
    ASSERT_TRUE(QFile::remove(profile));
    const QByteArray second = makePreviewJpeg(ThumbnailHevc, bytesOf(stream), lengthOf(stream), decoder, transform);
    EXPECT_FALSE(first.isEmpty());
    EXPECT_EQ(first, second);
}

TEST(PreviewTransform, WithoutProfileThePixelsStayAsDecoded)
{
    QTemporaryDir dir;
    HevcDecoder decoder;
    PqToSrgbTransform transform(dir.filePath(QStringLiteral("missing.icc")));
    const QByteArray stream = hevcFixture(QStringLiteral("yuv422_10bit_pq_full"));
    const QImage image =
        decodedJpeg(makePreviewJpeg(ThumbnailHevc, bytesOf(stream), lengthOf(stream), decoder, transform));
    ASSERT_EQ(image.size(), QSize(160, 112));
    // Code 144 comes through as it is, where the transform would have made it about 238.
    EXPECT_NEAR(squareCentre(image).green(), 144, 6);
    EXPECT_FALSE(transform.hasTransform());
}

TEST(JpegEncoder, EncodesOnlyTheRowsInUse)
{
    HevcImage image;
    image.pixelFormat = HevcRgb8;
    image.width = 20;
    image.height = 10;
    // The buffer has room for 30 rows but the image has 10; the 20 spare rows stay black. Row 9
    // shares an 8x8 JPEG block with rows 10 to 15, so spare rows taken into the encoding would
    // darken the pixel checked below.
    image.pixels.assign(20 * 30 * 3, 0);
    for (size_t i = 0; i < 20 * 10 * 3; ++i)
        image.pixels[i] = 200;
    const QImage decoded = decodedJpeg(encodeJpeg(image));
    ASSERT_EQ(decoded.size(), QSize(20, 10));
    EXPECT_NEAR(decoded.pixelColor(10, 9).red(), 200, 3);
}

TEST(JpegEncoder, FaultsGiveEmptyResult)
{
    HevcImage rgba;
    rgba.pixelFormat = HevcRgba8;
    rgba.width = rgba.height = 4;
    // 4 x 4 x 4 = 64 bytes is the right size for RGBA, so the pixel format alone causes the
    // refusal.
    rgba.pixels.assign(64, 0);
    EXPECT_TRUE(encodeJpeg(rgba).isEmpty());

    HevcImage shortBuffer;
    shortBuffer.pixelFormat = HevcRgb8;
    shortBuffer.width = shortBuffer.height = 4;
    // 4 x 4 x 3 needs 48 bytes; this is one short.
    shortBuffer.pixels.assign(47, 0);
    EXPECT_TRUE(encodeJpeg(shortBuffer).isEmpty());

    HevcImage empty;
    empty.pixelFormat = HevcRgb8;
    EXPECT_TRUE(encodeJpeg(empty).isEmpty());

    // Too wide for JPEG: libjpeg fails after its output buffer exists; the error path must
    // free it exactly once (the sanitizer build checks).
    HevcImage tooWide;
    tooWide.pixelFormat = HevcRgb8;
    tooWide.width = 70000;
    tooWide.height = 1;
    // The buffer fits the stated size, so the length check does not stop this image before libjpeg
    // sees it.
    tooWide.pixels.assign(70000 * 3, 0);
    EXPECT_TRUE(encodeJpeg(tooWide).isEmpty());
}

// The frame header is found after any other segments, fill bytes and standalone markers; the
// size is the header's, whatever follows it.
TEST(JpegSize, ReadFromTheFrameHeaderAlone)
{
    const QByteArray app0("\xFF\xE0\x00\x04zz", 6);
    // Builds a one-component frame header. Its length 0x000B counts 2 length bytes, 1 for
    // precision, 2 each for height and width, and 4 for the component. Height comes before width,
    // high byte first: 30000 x 20000 is written as 4E 20 75 30.
    auto sof = [](uint8_t marker, int w, int h) {
        return QByteArray("\xFF", 1) + char(marker) + QByteArray("\x00\x0B\x08", 3) + char(h >> 8) + char(h & 0xFF)
            + char(w >> 8) + char(w & 0xFF) + QByteArray("\x01\x01\x11\x00", 4);
    };
    const QByteArray soi("\xFF\xD8", 2);
    const QByteArray sos("\xFF\xDA\x00\x02", 4);
    struct Case
    {
        const char *what;
        QByteArray bytes;
        int width, height; // 0: no size
    };
    // The cut header keeps 7 bytes, which end after the height, so the width is missing. The
    // overlong segment claims 0x4000 bytes, far more than follow it.
    const Case cases[] = {
        {"baseline after APP0", soi + app0 + sof(0xC0, 30000, 20000) + sos, 30000, 20000},
        {"progressive, fill bytes", soi + QByteArray("\xFF\xFF", 2) + sof(0xC2, 640, 480), 640, 480},
        {"standalone marker first", soi + QByteArray("\xFF\xD0", 2) + sof(0xC1, 65535, 1), 65535, 1},
        {"tables are no frame", soi + QByteArray("\xFF\xC4\x00\x02", 4) + sof(0xC0, 8, 9), 8, 9},
        {"scan before any frame", soi + app0 + sos + sof(0xC0, 8, 8), 0, 0},
        {"height left to a later marker", soi + sof(0xC0, 8, 0), 0, 0},
        {"no start of image", app0 + sof(0xC0, 8, 8), 0, 0},
        {"segment longer than the bytes", soi + QByteArray("\xFF\xE1\x40\x00", 4) + sof(0xC0, 8, 8), 0, 0},
        {"frame header cut short", soi + sof(0xC0, 8, 8).left(7), 0, 0},
        {"garbage between segments", soi + app0 + "x" + sof(0xC0, 8, 8), 0, 0},
        {"start of image alone", soi, 0, 0},
    };
    for (const Case &c : cases) {
        int width = -1, height = -1;
        const bool found = readJpegSize(c.bytes, &width, &height);
        EXPECT_EQ(found, c.width > 0) << c.what;
        // An unwanted size has already been reported above, so its values are not compared as
        // well.
        if (found && c.width > 0) {
            EXPECT_EQ(width, c.width) << c.what;
            EXPECT_EQ(height, c.height) << c.what;
        }
    }

    // A file from a real encoder complements the hand-built headers; its unequal sides would show
    // swapped width and height.
    QImage picture(300, 170, QImage::Format_RGB888);
    picture.fill(Qt::gray);
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "JPEG", 90));
    int width = 0, height = 0;
    ASSERT_TRUE(readJpegSize(encoded, &width, &height));
    EXPECT_EQ(QSize(width, height), QSize(300, 170));
}

} // namespace
