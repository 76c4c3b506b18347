#pragma once

#include <cstdint>

// Luma weights of an H.273 matrix_coefficients code; both 0 when the code has none.
struct LumaWeights
{
    float kr = 0.0f;
    float kb = 0.0f;
};

// CIE 1931 xy chromaticities of an H.273 colour_primaries code, in H.273's order.
struct Chromaticities
{
    bool valid = false;
    float greenX = 0.0f, greenY = 0.0f;
    float blueX = 0.0f, blueY = 0.0f;
    float redX = 0.0f, redY = 0.0f;
    float whiteX = 0.0f, whiteY = 0.0f;
};

// Factors with which R, G and B follow from Y and the zero-centred Cb and Cr.
struct RgbCoefficients
{
    bool valid = false;
    float crToR = 0.0f;
    float cbToG = 0.0f;
    float crToG = 0.0f;
    float cbToB = 0.0f;
};

LumaWeights lumaWeightsForMatrix(uint16_t matrixCode, uint16_t primariesCode);
Chromaticities primariesForCode(uint16_t primariesCode);
RgbCoefficients rgbCoefficients(uint16_t matrixCode, uint16_t primariesCode);
// The BT.601 factors, used when a picture has no colour description.
RgbCoefficients defaultRgbCoefficients();
