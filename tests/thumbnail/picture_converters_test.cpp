/*
 * Feeds small hand-made planar pictures to the converters and checks samples, formats, sizes and
 * the choice of chroma sample. TestPicture owns the plane bytes and describes them through its
 * view. HevcImage goes both ways: its colour fields must be set before the call and steer the
 * conversion, while its pixels, size and format are the result. A converter that refuses a picture
 * must leave that result as it was.
 */
#include "engine/thumbnail/picture_converters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

// Planes of a synthetic picture; 8-bit samples in bytes, deeper ones in native 16-bit words.
struct TestPicture
{
    // Three planes, empty until the constructor sizes them. view keeps raw pointers into them, so
    // they must not be resized afterwards, and a copied TestPicture would still point at the
    // planes of the first.
    std::vector<std::vector<uint8_t>> bytes{3};
    PlanarPicture view;

    TestPicture(int chromaFormat, int depth, int width, int height)
    {
        view.chromaFormat = chromaFormat;
        view.width = width;
        view.height = height;
        // Shifts from luma to chroma positions: format 1 halves both directions, 2 just the width,
        // 3 neither.
        const int hs = chromaFormat == 3 ? 0 : 1, vs = chromaFormat == 1 ? 1 : 0;
        const int sampleBytes = depth > 8 ? 2 : 1;
        for (int c = 0; c < 3; ++c) {
            // Chroma sizes round up so that the last odd column or row has a sample: width 5 gives
            // (5 + 1) >> 1 = 3.
            const int w = c ? (width + hs) >> hs : width, h = c ? (height + vs) >> vs : height;
            view.bitsPerSample[c] = depth;
            // The stride is in bytes: 5 samples at 10 bits make (5 + 3) * 2 = 16. A converter
            // stepping by width would run into the padding.
            view.strideBytes[c] = (w + 3) * sampleBytes; // padded rows, like a decoder's
            bytes[c].assign(static_cast<size_t>(view.strideBytes[c]) * h, 0);
            view.plane[c] = bytes[c].data();
        }
    }
    void set(int plane, int row, int column, int value)
    {
        // row steps by the stride in bytes, while column counts samples: column 3 of a deep plane
        // starts at byte 6.
        uint8_t *p = bytes[plane].data() + row * view.strideBytes[plane];
        if (view.bitsPerSample[plane] > 8) {
            const uint16_t v = static_cast<uint16_t>(value);
            std::memcpy(p + 2 * column, &v, 2);
        } else {
            p[column] = static_cast<uint8_t>(value);
        }
    }
};

using Converter = bool (*)(const PlanarPicture &, HevcImage &);

// Fills just the input side of the image; the converter adds the picture to the same object.
HevcImage colourDescription(int kind, uint16_t matrix, uint16_t primaries, bool fullRange)
{
    HevcImage image;
    image.colourKind = kind;
    image.matrixCoefficients = matrix;
    image.colourPrimaries = primaries;
    image.fullRange = fullRange;
    return image;
}

// One pixel of a 4:4:4 picture through one converter, against values worked out by hand.
struct PixelCase
{
    const char *what;
    Converter convert;
    int depth;
    int kind; // 0 no description, 1 nclx
    uint16_t matrix;
    bool fullRange;
    int y, u, v;          // planes 0, 1, 2
    int r, g, b;          // expected output samples
};

// Results are cut, not rounded, and clamped to the output range. For YCgCo 0, 0, 255 the chroma
// offsets are -128 and 127, so R = 128 + 127 = 255, G = -128 becomes 0 and B = 128 - 127 = 1. The
// identity matrix takes R from plane 2, G from plane 0 and B from plane 1. Going to 16 bits shifts
// up, so 10-bit white is 1023 * 64 = 65472, not 65535.
const PixelCase kPixelCases[] = {
    // 8-bit pictures
    {"default factors, B truncates to 0", toRgb8, 8, 0, 0, true, 76, 85, 255, 254, 0, 0},
    {"limited black", toRgb8, 8, 1, 2, false, 16, 128, 128, 0, 0, 0},
    {"limited white 255.989", toRgb8, 8, 1, 2, false, 235, 128, 128, 255, 255, 255},
    {"limited red", toRgb8, 8, 1, 2, false, 81, 90, 240, 255, 0, 0},
    {"limited BT.709 grey", toRgb8, 8, 1, 1, false, 126, 128, 128, 128, 128, 128},
    {"YCgCo full", toRgb8, 8, 1, 8, true, 0, 0, 255, 255, 0, 1},
    {"YCgCo limited, same bytes", toRgb8, 8, 1, 8, false, 0, 0, 255, 255, 0, 1},
    {"identity full", toRgb8, 8, 1, 0, true, 10, 20, 30, 30, 10, 20},
    {"identity limited 17/100/235", toRgb8, 8, 1, 0, false, 17, 100, 235, 255, 1, 98},
    {"identity limited 0/16/250", toRgb8, 8, 1, 0, false, 0, 16, 250, 255, 0, 0},
    {"ICC description uses defaults", toRgb8, 8, 2, 1, false, 76, 85, 255, 254, 0, 0},
    // 10-bit and 12-bit pictures
    {"10-bit white, no description", toRgb8FromDeep, 10, 0, 0, true, 1023, 512, 512, 255, 255, 255},
    {"10-bit white to 16 bits", toRgb16, 10, 0, 0, true, 1023, 512, 512, 65472, 65472, 65472},
    {"10-bit limited black", toRgb8FromDeep, 10, 1, 1, false, 64, 512, 512, 0, 0, 0},
    {"10-bit limited white", toRgb8FromDeep, 10, 1, 1, false, 940, 512, 512, 255, 255, 255},
    {"10-bit YCgCo", toRgb8FromDeep, 10, 1, 8, false, 1000, 512, 512, 250, 250, 250},
    {"10-bit YCgCo to 16 bits", toRgb16, 10, 1, 8, true, 1000, 512, 512, 64000, 64000, 64000},
    {"12-bit identity full", toRgb8FromDeep, 12, 1, 0, true, 2000, 100, 4000, 250, 125, 6},
    {"10-bit negative R clamps", toRgb8FromDeep, 10, 0, 0, true, 0, 512, 0, 0, 91, 0},
    {"10-bit BT.2020 full", toRgb8FromDeep, 10, 1, 9, true, 500, 600, 400, 83, 137, 166},
    {"10-bit BT.2020 full to 16 bits", toRgb16, 10, 1, 9, true, 500, 600, 400, 21376, 35136, 42560},
};

int outputSample(const HevcImage &image, size_t index)
{
    // Formats 131 and 132 both give 16 here, 67 and 68 give 8. Deep samples are stored low byte
    // first, and index counts samples, not bytes.
    if (image.pixelFormat / 8 == 16)
        return image.pixels[2 * index] | image.pixels[2 * index + 1] << 8;
    return image.pixels[index];
}

TEST(PictureConverters, HandComputedPixels)
{
    for (const PixelCase &c : kPixelCases) {
        SCOPED_TRACE(c.what);
        // One pixel in 4:4:4 has exactly one sample per plane, so chroma siting can't affect the
        // result.
        TestPicture picture(3, c.depth, 1, 1);
        picture.set(0, 0, 0, c.y);
        picture.set(1, 0, 0, c.u);
        picture.set(2, 0, 0, c.v);
        HevcImage image = colourDescription(c.kind, c.matrix, 1, c.fullRange);
        ASSERT_TRUE(c.convert(picture.view, image));
        EXPECT_EQ(image.width, 1);
        EXPECT_EQ(image.height, 1);
        EXPECT_EQ(outputSample(image, 0), c.r);
        EXPECT_EQ(outputSample(image, 1), c.g);
        EXPECT_EQ(outputSample(image, 2), c.b);
    }
}

TEST(PictureConverters, FormatsSizesAndAlpha)
{
    struct Member
    {
        Converter convert;
        int depth;
        uint32_t format;
        int bytesPerPixel;
        int alpha; // -1 none
    } members[] = {
        {toRgb8, 8, 67, 3, -1},          {toRgba8, 8, 68, 4, 255},      {toRgb8FromDeep, 10, 67, 3, -1},
        {toRgba8FromDeep, 10, 68, 4, 255}, {toRgb16, 10, 131, 6, -1},   {toRgba16, 10, 132, 8, 65535},
    };
    for (const Member &m : members) {
        SCOPED_TRACE(m.format);
        // Odd width and height in 4:2:0 make the last column and row use the rounded-up chroma
        // samples.
        TestPicture picture(1, m.depth, 5, 3);
        HevcImage image;
        ASSERT_TRUE(m.convert(picture.view, image));
        EXPECT_EQ(image.pixelFormat, m.format);
        EXPECT_EQ(image.width, 5);
        EXPECT_EQ(image.height, 3);
        // The output has no row padding, unlike the input planes: 5 x 3 at 3 bytes is 45.
        ASSERT_EQ(image.pixels.size(), size_t(5 * 3 * m.bytesPerPixel));
        if (m.alpha >= 0) {
            const int channels = 4;
            // Alpha is the fourth sample of each pixel and must be fully opaque for its depth.
            for (size_t px = 0; px < 15; ++px)
                EXPECT_EQ(outputSample(image, px * channels + 3), m.alpha) << px;
        }
    }
}

// With the identity matrix in full range R is plane 2 and B plane 1 as stored, so the
// output shows which chroma sample each pixel took.
TEST(PictureConverters, ChromaSiting)
{
    struct Layout
    {
        int format, width, height;
    } layouts[] = {{1, 5, 4}, {2, 5, 3}, {3, 3, 2}};
    for (const Layout &l : layouts) {
        SCOPED_TRACE(l.format);
        TestPicture picture(l.format, 8, l.width, l.height);
        const int hs = l.format == 3 ? 0 : 1, vs = l.format == 1 ? 1 : 0;
        for (int row = 0; row < (l.height + vs) >> vs; ++row)
            for (int col = 0; col < (l.width + hs) >> hs; ++col) {
                // Row and column can both be read back from the value, and the largest one here,
                // 222, still fits a byte.
                picture.set(1, row, col, 100 + row * 10 + col);
                picture.set(2, row, col, 200 + row * 10 + col);
            }
        HevcImage image = colourDescription(1, 0, 1, true);
        ASSERT_TRUE(toRgb8(picture.view, image));
        for (int y = 0; y < l.height; ++y)
            for (int x = 0; x < l.width; ++x) {
                const size_t at = (static_cast<size_t>(y) * l.width + x) * 3;
                // In format 1 the pixel at x 3, y 2 takes chroma row 1, column 1, so R is 211 and
                // B is 111.
                EXPECT_EQ(image.pixels[at], 200 + (y >> vs) * 10 + (x >> hs)) << x << "," << y;
                EXPECT_EQ(image.pixels[at + 2], 100 + (y >> vs) * 10 + (x >> hs)) << x << "," << y;
            }
    }
}

TEST(PictureConverters, RefusedDepthsLeaveImageUntouched)
{
    // Each converter wants one depth for its three planes: the 8-bit ones refuse any deeper plane,
    // and the deep ones refuse 8-bit or mixed planes.
    struct Refusal
    {
        Converter convert;
        int depths[3];
    } refusals[] = {
        {toRgb8, {8, 10, 10}}, {toRgba8, {8, 8, 10}},  {toRgb8, {10, 10, 10}},
        {toRgb8FromDeep, {10, 8, 8}}, {toRgb16, {8, 8, 8}}, {toRgba16, {12, 12, 10}},
    };
    for (const Refusal &r : refusals) {
        // The planes are allocated as 16-bit words and just the stated depths are changed, so the
        // memory is large enough for any depth in the table.
        TestPicture picture(1, 10, 4, 4);
        for (int c = 0; c < 3; ++c)
            picture.view.bitsPerSample[c] = r.depths[c];
        HevcImage image;
        // Values no conversion of this 4x4 picture would produce, so a write before the refusal
        // would be noticed.
        image.pixelFormat = 1;
        image.width = 7;
        image.height = 9;
        image.pixels = {1, 2, 3};
        EXPECT_FALSE(r.convert(picture.view, image));
        EXPECT_EQ(image.pixelFormat, 1u);
        EXPECT_EQ(image.width, 7);
        EXPECT_EQ(image.height, 9);
        EXPECT_EQ(image.pixels, (std::vector<uint8_t>{1, 2, 3}));
    }
}

TEST(PictureConverters, EmptyPictureConverts)
{
    // A picture without pixels is a success, not a refusal: the call returns true and the old
    // pixels are cleared.
    TestPicture picture(1, 10, 0, 0);
    HevcImage image;
    image.pixels = {9, 9};
    EXPECT_TRUE(toRgb8FromDeep(picture.view, image));
    EXPECT_TRUE(image.pixels.empty());
}

} // namespace
