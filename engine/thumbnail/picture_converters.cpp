/*
 * Converts decoded YCbCr, YCgCo or GBR planes into tightly packed RGB or RGBA samples. The public
 * functions are instances of one template, which checks the picture, sizes the output, settles the
 * per-picture arithmetic once and then converts pixel by pixel. The colour fields of the image are
 * input here, so a colour box must be parsed into it before the conversion.
 */
#include "engine/thumbnail/picture_converters.h"

#include "engine/thumbnail/rgb_coefficients.h"

#include <algorithm>
#include <cstddef>

namespace {

// Limited-range 8-bit white, 235, gives (235 - 16) * 1.1689 = 255.99, which truncates to 255.
const float kLumaRangeFactor = 1.1689f;
const float kChromaRangeFactor = 1.1429f;

// Everything about a picture's arithmetic that is settled before the pixel loop.
struct ConversionValues
{
    // Any value but 0 and 8 takes the coefficient path in toRgb, so a picture without an nclx
    // description is converted with the default coefficients at full range.
    uint16_t matrix = 2;
    bool fullRange = true;
    RgbCoefficients k = defaultRgbCoefficients();
    int chromaOffset = 128;
    int maxValue = 255;
    int lumaOffset = 16;
    int hShift = 1;
    int vShift = 1;
};

ConversionValues conversionValues(const PlanarPicture &picture, const HevcImage &image, int depth)
{
    ConversionValues v;
    if (image.colourKind == 1) {
        v.matrix = image.matrixCoefficients;
        v.fullRange = image.fullRange;
        v.k = rgbCoefficients(image.matrixCoefficients, image.colourPrimaries);
    }
    // The 8-bit levels scale with the depth: at 10 bits the chroma offset is 512, the maximum 1023
    // and the luma offset 64.
    v.chromaOffset = 1 << (depth - 1);
    v.maxValue = (1 << depth) - 1;
    v.lumaOffset = 16 << (depth - 8);
    // Format 1 halves chroma in both directions, 2 only across columns, and 3 not at all.
    v.hShift = picture.chromaFormat == 3 ? 0 : 1;
    v.vShift = picture.chromaFormat == 1 ? 1 : 0;
    return v;
}

inline int clampSample(int value, int maxValue) { return std::min(std::max(value, 0), maxValue); }

inline int limitedLuma(int value, const ConversionValues &v)
{
    return clampSample(static_cast<int>(static_cast<float>(value - v.lumaOffset) * kLumaRangeFactor), v.maxValue);
}

inline void toRgb(int y, int u, int w, const ConversionValues &v, int rgb[3])
{
    // With matrix 0 the planes hold green, blue and red in that order, so no mixing is needed. In
    // limited range all three are expanded like luma.
    if (v.matrix == 0) {
        rgb[0] = w, rgb[1] = y, rgb[2] = u;
        if (!v.fullRange)
            for (int c = 0; c < 3; ++c)
                rgb[c] = limitedLuma(rgb[c], v);
        return;
    }
    // YCgCo needs only integer sums: y 100, cg 10 and co 20 give 110, 110, 70.
    if (v.matrix == 8) {
        const int cg = u - v.chromaOffset;
        const int co = w - v.chromaOffset;
        rgb[0] = clampSample((co - cg) + y, v.maxValue);
        rgb[1] = clampSample(cg + y, v.maxValue);
        rgb[2] = clampSample((y - co) - cg, v.maxValue);
        return;
    }
    float yf = static_cast<float>(y);
    float cb = static_cast<float>(u - v.chromaOffset);
    float cr = static_cast<float>(w - v.chromaOffset);
    if (!v.fullRange) {
        yf = static_cast<float>(y - v.lumaOffset) * kLumaRangeFactor;
        cb = cb * kChromaRangeFactor;
        cr = cr * kChromaRangeFactor;
    }
    // The casts truncate toward zero, and the clamp then catches sums that leave the sample range.
    // With both chroma samples at chromaOffset, the coefficients drop out and the pixel is grey.
    rgb[0] = clampSample(static_cast<int>(v.k.crToR * cr + yf), v.maxValue);
    rgb[1] = clampSample(static_cast<int>((v.k.cbToG * cb + yf) + v.k.crToG * cr), v.maxValue);
    rgb[2] = clampSample(static_cast<int>(v.k.cbToB * cb + yf), v.maxValue);
}

template <typename Sample>
inline int sampleAt(const PlanarPicture &picture, int plane, int row, int column)
{
    // The stride counts bytes, so the row is located before the cast; the column then counts
    // samples.
    const uint8_t *rowStart = picture.plane[plane] + static_cast<ptrdiff_t>(row) * picture.strideBytes[plane];
    return reinterpret_cast<const Sample *>(rowStart)[column];
}

bool acceptsDepths(const PlanarPicture &picture, bool deep)
{
    const int d = picture.bitsPerSample[0];
    if (picture.bitsPerSample[1] != d || picture.bitsPerSample[2] != d)
        return false;
    // These bounds also keep the shifts by depth - 8 and 16 - depth in convert from going
    // negative.
    return deep ? (d > 8 && d <= 16) : d == 8;
}

// One converter of the family: Sample is the plane sample type, OutBytes the output bytes
// per sample, Alpha whether an opaque alpha sample follows each pixel.
template <typename Sample, int OutBytes, bool Alpha>
bool convert(const PlanarPicture &picture, HevcImage &image)
{
    const bool deep = sizeof(Sample) == 2;
    if (!acceptsDepths(picture, deep))
        return false;
    // Every check comes before the first write to image, which is how a refused picture leaves it
    // untouched.
    if (picture.chromaFormat < 1 || picture.chromaFormat > 3 || picture.width < 0 || picture.height < 0)
        return false;
    for (const uint8_t *plane : picture.plane)
        if (!plane && picture.width > 0 && picture.height > 0)
            return false;

    const int depth = picture.bitsPerSample[0];
    const int channels = Alpha ? 4 : 3;
    const size_t pixelBytes = static_cast<size_t>(channels) * OutBytes;
    // Gives 67 and 68 for 8-bit RGB and RGBA, 131 and 132 for 16-bit. encodeJpeg tests this field
    // against HevcRgb8.
    image.pixelFormat = static_cast<uint32_t>(OutBytes * 8 * 8 + channels);
    image.width = picture.width;
    image.height = picture.height;
    image.pixels.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * pixelBytes);

    const ConversionValues v = conversionValues(picture, image, depth);
    // A 10-bit 1023 becomes 255 through >> 2, or 65472 through << 6; opaque alpha is written as
    // the full 255 or 65535 instead.
    const int rightShift = OutBytes == 1 ? depth - 8 : 0;
    const int leftShift = OutBytes == 2 ? 16 - depth : 0;
    uint8_t *out = image.pixels.data();
    for (int i = 0; i < picture.height; ++i) {
        const int chromaRow = i >> v.vShift;
        for (int j = 0; j < picture.width; ++j) {
            // Chroma is repeated, not interpolated: with a shift of 1, columns 0 and 1 both read
            // chroma column 0.
            const int chromaColumn = j >> v.hShift;
            int rgb[3];
            toRgb(sampleAt<Sample>(picture, 0, i, j), sampleAt<Sample>(picture, 1, chromaRow, chromaColumn),
                  sampleAt<Sample>(picture, 2, chromaRow, chromaColumn), v, rgb);
            for (int c = 0; c < channels; ++c) {
                if (OutBytes == 1) {
                    *out++ = static_cast<uint8_t>(c < 3 ? rgb[c] >> rightShift : 255);
                } else {
                    // 16-bit samples are stored low byte first, whatever the host's byte order.
                    const unsigned s = c < 3 ? static_cast<unsigned>(rgb[c]) << leftShift : 65535u;
                    *out++ = static_cast<uint8_t>(s & 0xFF);
                    *out++ = static_cast<uint8_t>(s >> 8);
                }
            }
        }
    }
    return true;
}

} // namespace

bool toRgb8(const PlanarPicture &picture, HevcImage &image) { return convert<uint8_t, 1, false>(picture, image); }
bool toRgba8(const PlanarPicture &picture, HevcImage &image) { return convert<uint8_t, 1, true>(picture, image); }
// The deep variants read 16-bit plane samples; this one and the next reduce them to 8 bits after
// the colour arithmetic, which runs at full depth.
bool toRgb8FromDeep(const PlanarPicture &picture, HevcImage &image) { return convert<uint16_t, 1, false>(picture, image); }
bool toRgba8FromDeep(const PlanarPicture &picture, HevcImage &image) { return convert<uint16_t, 1, true>(picture, image); }
bool toRgb16(const PlanarPicture &picture, HevcImage &image) { return convert<uint16_t, 2, false>(picture, image); }
bool toRgba16(const PlanarPicture &picture, HevcImage &image) { return convert<uint16_t, 2, true>(picture, image); }
