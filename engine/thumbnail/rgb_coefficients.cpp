/*
 * Works out YCbCr to RGB factors from a picture's H.273 codes. rgbCoefficients first gets the red
 * and blue luma weights, either from a fixed table or, for two matrix codes, computed from the
 * primaries. It then derives the four factors from them, or takes the BT.601 set when neither
 * weight is usable.
 */
#include "engine/thumbnail/rgb_coefficients.h"

#include <cmath>

namespace {

// Weights derived from the primaries and white point (H.273 matrix codes 12 and 13).
LumaWeights chromaticityDerivedWeights(const Chromaticities &c)
{
    // Each z follows from x + y + z = 1: red at 0.640, 0.330 has z 0.030.
    const float xR = c.redX, yR = c.redY, zR = 1.0f - (c.redX + c.redY);
    const float xG = c.greenX, yG = c.greenY, zG = 1.0f - (c.greenX + c.greenY);
    const float xB = c.blueX, yB = c.blueY, zB = 1.0f - (c.blueX + c.blueY);
    const float xW = c.whiteX, yW = c.whiteY, zW = 1.0f - (c.whiteX + c.whiteY);

    // This is white's y times the determinant of the three primaries. An unknown primaries code
    // leaves all x and y at 0, so d is 0, its inverse is infinite and both weights become NaN,
    // which rgbCoefficients turns into the defaults.
    const float d = yW * ((xG * (yB * zR - yR * zB) + xR * (yG * zB - yB * zG)) + xB * (yR * zG - yG * zR));
    const float invD = 1.0f / d;
    LumaWeights w;
    // Cramer's rule gives the amount of red needed to mix the white at luminance 1; times red's y,
    // that is its share of luma. The next weight does the same for blue. BT.709 primaries give
    // about 0.2126 and 0.0722.
    w.kr = ((yW * (xB * zG - xG * zB) + xW * (yG * zB - yB * zG)) + zW * (xG * yB - xB * yG)) * yR * invD;
    w.kb = ((yW * (xG * zR - xR * zG) + xW * (yR * zG - yG * zR)) + zW * (xR * yG - xG * yR)) * yB * invD;
    return w;
}

// The order is green, blue, red, white. All arguments are floats, so a swapped pair would still
// compile.
Chromaticities chromaticities(float gx, float gy, float bx, float by, float rx, float ry, float wx, float wy)
{
    Chromaticities c;
    c.valid = true;
    c.greenX = gx, c.greenY = gy;
    c.blueX = bx, c.blueY = by;
    c.redX = rx, c.redY = ry;
    c.whiteX = wx, c.whiteY = wy;
    return c;
}

// NaN compares unequal to 0, so it needs its own test.
bool nonZeroNumber(float v) { return !std::isnan(v) && v != 0.0f; }

} // namespace

LumaWeights lumaWeightsForMatrix(uint16_t matrixCode, uint16_t primariesCode)
{
    switch (matrixCode) {
    case 1: return {0.2126f, 0.0722f};
    case 4: return {0.30f, 0.11f};
    case 5:
    case 6: return {0.299f, 0.114f};
    case 7: return {0.212f, 0.087f};
    case 9:
    case 10: return {0.2627f, 0.0593f};
    case 12:
    case 13: return chromaticityDerivedWeights(primariesForCode(primariesCode));
    // Zero weights make rgbCoefficients choose the defaults.
    default: return {};
    }
}

Chromaticities primariesForCode(uint16_t primariesCode)
{
    const float d65x = 0.3127f, d65y = 0.3290f;
    const float cx = 0.310f, cy = 0.316f;
    switch (primariesCode) {
    case 1: return chromaticities(0.300f, 0.600f, 0.150f, 0.060f, 0.640f, 0.330f, d65x, d65y);
    case 4: return chromaticities(0.21f, 0.71f, 0.14f, 0.08f, 0.67f, 0.33f, cx, cy);
    case 5: return chromaticities(0.29f, 0.60f, 0.15f, 0.06f, 0.64f, 0.33f, d65x, d65y);
    case 6:
    case 7: return chromaticities(0.310f, 0.595f, 0.155f, 0.070f, 0.630f, 0.340f, d65x, d65y);
    case 8: return chromaticities(0.243f, 0.692f, 0.145f, 0.049f, 0.681f, 0.319f, cx, cy);
    case 9: return chromaticities(0.170f, 0.797f, 0.131f, 0.046f, 0.708f, 0.292f, d65x, d65y);
    case 10: return chromaticities(0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.333333f, 0.33333f);
    case 11: return chromaticities(0.265f, 0.690f, 0.150f, 0.060f, 0.680f, 0.320f, 0.314f, 0.351f);
    case 12: return chromaticities(0.265f, 0.690f, 0.150f, 0.060f, 0.680f, 0.320f, d65x, d65y);
    case 22: return chromaticities(0.295f, 0.605f, 0.155f, 0.077f, 0.630f, 0.340f, d65x, d65y);
    default: return {};
    }
}

RgbCoefficients rgbCoefficients(uint16_t matrixCode, uint16_t primariesCode)
{
    const LumaWeights w = lumaWeightsForMatrix(matrixCode, primariesCode);
    if (!nonZeroNumber(w.kb) && !nonZeroNumber(w.kr))
        return defaultRgbCoefficients();
    RgbCoefficients c;
    c.valid = true;
    c.crToR = 2.0f - (w.kr + w.kr);
    c.cbToB = 2.0f - (w.kb + w.kb);
    // This is minus green's weight, which makes both G factors negative. With 0.299 and 0.114 it
    // is -0.587, and cbToG becomes 0.886 * 0.228 / -0.587 = -0.344.
    const float d = (w.kb + w.kr) - 1.0f;
    c.cbToG = ((1.0f - w.kb) * (w.kb + w.kb)) / d;
    c.crToG = ((1.0f - w.kr) * (w.kr + w.kr)) / d;
    return c;
}

RgbCoefficients defaultRgbCoefficients()
{
    // The same values follow from the weights 0.299 and 0.114.
    RgbCoefficients c;
    c.valid = true;
    c.crToR = 1.402f;
    c.cbToG = -0.344136f;
    c.crToG = -0.714136f;
    c.cbToB = 1.772f;
    return c;
}
