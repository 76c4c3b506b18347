/*
 * Checks how H.273 matrix and primaries codes become the four factors that turn YCbCr into RGB.
 * lumaWeightsForMatrix yields KR and KB, from a table or, for code 12, out of the chromaticities
 * of primariesForCode, and rgbCoefficients derives the factors from them. Where no usable weights
 * exist, rgbCoefficients must give the default set, which still counts as valid.
 */
#include "engine/thumbnail/rgb_coefficients.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// KR and KB as ITU-T H.273 lists them per matrix_coefficients code.
struct MatrixCase
{
    uint16_t matrix;
    double kr;
    double kb;
};

// Codes 5 and 6 share their weights, as do 9 and 10, but each code has to be recognised on its
// own.
const MatrixCase kH273Weights[] = {
    {1, 0.2126, 0.0722}, {4, 0.30, 0.11},     {5, 0.299, 0.114},   {6, 0.299, 0.114},
    {7, 0.212, 0.087},   {9, 0.2627, 0.0593}, {10, 0.2627, 0.0593},
};

TEST(RgbCoefficients, WeightedCodesFollowH273Equations)
{
    for (const MatrixCase &c : kH273Weights) {
        SCOPED_TRACE(c.matrix);
        // Primaries stay at 1 throughout, so code 9 giving 0.2627 shows that the matrix code
        // decides here and the primaries do not.
        const LumaWeights w = lumaWeightsForMatrix(c.matrix, 1);
        EXPECT_FLOAT_EQ(w.kr, static_cast<float>(c.kr));
        EXPECT_FLOAT_EQ(w.kb, static_cast<float>(c.kb));
        // E'R = Y' + 2(1-KR) Cr ; E'B = Y' + 2(1-KB) Cb ; E'G from Y' = KR R + KG G + KB B.
        const double kg = 1.0 - c.kr - c.kb;
        const RgbCoefficients k = rgbCoefficients(c.matrix, 1);
        EXPECT_TRUE(k.valid);
        EXPECT_NEAR(k.crToR, 2.0 * (1.0 - c.kr), 1e-6);
        EXPECT_NEAR(k.cbToB, 2.0 * (1.0 - c.kb), 1e-6);
        // Solving the Y' equation for G leaves these two factors. For code 1, KG is 0.7152 and
        // cbToG is -2 x 0.0722 x 0.9278 / 0.7152 = -0.18732.
        EXPECT_NEAR(k.cbToG, -2.0 * c.kb * (1.0 - c.kb) / kg, 1e-6);
        EXPECT_NEAR(k.crToG, -2.0 * c.kr * (1.0 - c.kr) / kg, 1e-6);
    }
}

TEST(RgbCoefficients, SinglePrecisionValues)
{
    const RgbCoefficients bt709 = rgbCoefficients(1, 0);
    // EXPECT_FLOAT_EQ allows four units in the last place, which is tighter than the 1e-6 used
    // above and so pins the float arithmetic.
    EXPECT_FLOAT_EQ(bt709.crToR, 1.5748f);
    EXPECT_FLOAT_EQ(bt709.cbToG, -0.18732426f);
    EXPECT_FLOAT_EQ(bt709.crToG, -0.46812427f);
    EXPECT_FLOAT_EQ(bt709.cbToB, 1.8556f);

    const RgbCoefficients bt601 = rgbCoefficients(6, 0);
    EXPECT_FLOAT_EQ(bt601.crToR, 1.402f);
    EXPECT_FLOAT_EQ(bt601.cbToB, 1.772f);
    EXPECT_FLOAT_EQ(bt601.cbToG, -0.34413627f);
    EXPECT_FLOAT_EQ(bt601.crToG, -0.71413624f);
    // The default holds -0.344136, rounded to six places, while code 6 computes -0.34413627. The
    // difference shows that code 6 is not answered with the default.
    EXPECT_NE(bt601.cbToG, defaultRgbCoefficients().cbToG);

    const RgbCoefficients bt2020 = rgbCoefficients(10, 0);
    EXPECT_FLOAT_EQ(bt2020.crToR, 1.4746001f);
    EXPECT_FLOAT_EQ(bt2020.cbToB, 1.8814f);
}

TEST(RgbCoefficients, CodesWithoutWeightsGiveDefault)
{
    const RgbCoefficients d = defaultRgbCoefficients();
    EXPECT_TRUE(d.valid);
    EXPECT_FLOAT_EQ(d.crToR, 1.402f);
    EXPECT_FLOAT_EQ(d.cbToG, -0.344136f);
    EXPECT_FLOAT_EQ(d.crToG, -0.714136f);
    EXPECT_FLOAT_EQ(d.cbToB, 1.772f);
    for (uint16_t matrix : {0, 2, 3, 8, 11, 14, 200}) {
        SCOPED_TRACE(matrix);
        const LumaWeights w = lumaWeightsForMatrix(matrix, 1);
        // Zero weights mean that there are none for the code; the factors must then equal the
        // default exactly.
        EXPECT_EQ(w.kr, 0.0f);
        EXPECT_EQ(w.kb, 0.0f);
        const RgbCoefficients k = rgbCoefficients(matrix, 1);
        EXPECT_TRUE(k.valid);
        EXPECT_EQ(k.crToR, d.crToR);
        EXPECT_EQ(k.cbToG, d.cbToG);
        EXPECT_EQ(k.crToG, d.crToG);
        EXPECT_EQ(k.cbToB, d.cbToB);
    }
}

TEST(RgbCoefficients, ChromaticityDerivedWeights)
{
    // The derived 0.2126391 is near the tabled 0.2126 of code 1, but the tolerance of 2e-7 tells
    // the two apart.
    const LumaWeights from709 = lumaWeightsForMatrix(12, 1);
    EXPECT_NEAR(from709.kr, 0.2126391f, 2e-7);
    EXPECT_NEAR(from709.kb, 0.07219232f, 2e-7);
    const LumaWeights from2020 = lumaWeightsForMatrix(12, 9);
    EXPECT_NEAR(from2020.kr, 0.26270026f, 2e-7);
    EXPECT_NEAR(from2020.kb, 0.059301715f, 2e-7);

    // Codes 12 and 13 must lead to identical factors for the same primaries.
    const RgbCoefficients k12 = rgbCoefficients(12, 9), k13 = rgbCoefficients(13, 9);
    EXPECT_EQ(k12.crToR, k13.crToR);
    EXPECT_EQ(k12.cbToG, k13.cbToG);
    EXPECT_EQ(k12.crToG, k13.crToG);
    EXPECT_EQ(k12.cbToB, k13.cbToB);

    const RgbCoefficients d = defaultRgbCoefficients();
    for (uint16_t primaries : {0, 2, 3, 13, 10}) {
        SCOPED_TRACE(primaries);
        const RgbCoefficients k = rgbCoefficients(12, primaries);
        EXPECT_EQ(k.crToR, d.crToR);
        EXPECT_EQ(k.cbToG, d.cbToG);
    }
    // Unusable weights come in two forms: 0 for code 10, which the primaries table does know, and
    // NaN for code 2, whose chromaticities are all zero. NaN is unequal to every number, so a
    // comparison with 0 alone would let it through to the factors.
    EXPECT_EQ(lumaWeightsForMatrix(12, 10).kr, 0.0f);
    EXPECT_TRUE(std::isnan(lumaWeightsForMatrix(12, 2).kr));
}

TEST(RgbCoefficients, PrimariesTable)
{
    // H.273 colour_primaries: green, blue, red, white.
    struct Row
    {
        uint16_t code;
        float v[8];
    } rows[] = {
        {1, {0.300f, 0.600f, 0.150f, 0.060f, 0.640f, 0.330f, 0.3127f, 0.3290f}},
        {4, {0.21f, 0.71f, 0.14f, 0.08f, 0.67f, 0.33f, 0.310f, 0.316f}},
        {5, {0.29f, 0.60f, 0.15f, 0.06f, 0.64f, 0.33f, 0.3127f, 0.3290f}},
        {6, {0.310f, 0.595f, 0.155f, 0.070f, 0.630f, 0.340f, 0.3127f, 0.3290f}},
        {7, {0.310f, 0.595f, 0.155f, 0.070f, 0.630f, 0.340f, 0.3127f, 0.3290f}},
        {8, {0.243f, 0.692f, 0.145f, 0.049f, 0.681f, 0.319f, 0.310f, 0.316f}},
        {9, {0.170f, 0.797f, 0.131f, 0.046f, 0.708f, 0.292f, 0.3127f, 0.3290f}},
        {10, {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.333333f, 0.33333f}},
        {11, {0.265f, 0.690f, 0.150f, 0.060f, 0.680f, 0.320f, 0.314f, 0.351f}},
        {12, {0.265f, 0.690f, 0.150f, 0.060f, 0.680f, 0.320f, 0.3127f, 0.3290f}},
        {22, {0.295f, 0.605f, 0.155f, 0.077f, 0.630f, 0.340f, 0.3127f, 0.3290f}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        const Chromaticities c = primariesForCode(r.code);
        EXPECT_TRUE(c.valid);
        // The order must match Row::v: green, blue, red, white, each as x then y.
        const float got[8] = {c.greenX, c.greenY, c.blueX, c.blueY, c.redX, c.redY, c.whiteX, c.whiteY};
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(got[i], r.v[i]) << i;
    }
    for (uint16_t code : {0, 2, 3, 13, 21, 23, 255}) {
        const Chromaticities c = primariesForCode(code);
        EXPECT_FALSE(c.valid) << code;
        EXPECT_EQ(c.redX + c.redY + c.greenX + c.greenY + c.blueX + c.blueY + c.whiteX + c.whiteY, 0.0f);
    }
}

} // namespace
