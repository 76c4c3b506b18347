/*
 * Checks the values worked out for a DNG from a camera's raw data: the ISO table and its nearest
 * match, the exposure offset of a model at an ISO speed, and the baseline exposure, calibration
 * matrix, neutral vector and orientation. The tests run mostly from tables of cases, with small
 * builders filling in the raw fields that one calculation reads. They build on each other: an ISO
 * speed picks a table entry, the entry and the camera key pick an offset, and the offset goes into
 * the baseline exposure. Faulty input has a fixed answer in each calculation, such as kNoIsoIndex,
 * kNoExposureOffset, zero or orientation 1.
 */
#include "camera/camera_dng_values.h"
#include "camera/iso_exposure_offsets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST(NearestIsoIndex, StatedSpeeds)
{
    // The rows sit on both sides of each limit. ISO 111 stays with 100 and 112 moves on to the
    // next entry, because 100 and 125 meet at 2 * 100 * 125 / 225 = 111.1. Speeds a little outside
    // the table still match its ends: 29 goes to 32 and 450560, which is 1.1 * 409600, goes to
    // 409600, while 28 and 450561 match nothing.
    const struct
    {
        int32_t iso;
        int index;
    } cases[] = {
        {100, 7},    {110, 7},     {111, 7},     {112, 8},           {1050, 21},          {33, 0},
        {34, 1},     {29, 0},      {32, 0},      {409600, 55},       {450560, 55},        {28, kNoIsoIndex},
        {0, kNoIsoIndex},          {450561, kNoIsoIndex},            {-100, kNoIsoIndex},
        {std::numeric_limits<int32_t>::max(), kNoIsoIndex},          {std::numeric_limits<int32_t>::min(), kNoIsoIndex},
    };
    for (const auto &c : cases)
        EXPECT_EQ(nearestIsoIndex(c.iso), c.index) << c.iso;
}

// Between neighbouring entries a < b the match passes from a to b at the first whole speed above
// 2ab / (a + b), where both are equally far in relative terms.
TEST(NearestIsoIndex, SwitchesBetweenEveryPairOfNeighbours)
{
    // Stops one short of the table size because each step also reads entry i + 1.
    for (int i = 0; i + 1 < kIsoTableSize; ++i) {
        const double a = isoTable[i];
        const double b = isoTable[i + 1];
        const double boundary = 2.0 * a * b / (a + b);
        // Rounding down gives the last whole speed that belongs to the lower entry. A boundary
        // that is itself a whole number would be a tie, and ties go to the lower entry.
        const int32_t last = static_cast<int32_t>(std::floor(boundary));
        EXPECT_EQ(nearestIsoIndex(last), i) << "ISO " << last;
        EXPECT_EQ(nearestIsoIndex(last + 1), i + 1) << "ISO " << last + 1;
        EXPECT_EQ(nearestIsoIndex(isoTable[i]), i);
    }
}

TEST(IsoTable, AscendingThirdAndHalfStops)
{
    EXPECT_EQ(isoTable[0], 32);
    EXPECT_EQ(isoTable[7], 100);
    EXPECT_EQ(isoTable[35], 12800);
    EXPECT_EQ(isoTable[55], 409600);
    // The ascent must be strict. Two equal neighbours would put their boundary on the entry
    // itself, and one speed would then have two possible indexes.
    for (int i = 1; i < kIsoTableSize; ++i)
        EXPECT_GT(isoTable[i], isoTable[i - 1]);
}

// One row of the offset tests: the full camera key with its make, an ISO speed as a float so that
// fractions, NaN and infinities can be given, and the offset expected for them.
struct OffsetCase
{
    const char *key;
    float iso;
    float offset;
};

// The first and last ISO speed of every run of equal offsets.
TEST(IsoExposureOffset, EveryRunOfEveryModel)
{
    // A run is checked at its two ends, and a run of a single speed has one row, such as ISO 100
    // on the EOS R5 C. When an offset in the list changes, the rows on both sides of the new step
    // have to change with it.
    const OffsetCase cases[] = {
        {"Canon EOS R5 Mark II", 32, 0.37f},
        {"Canon EOS R5 Mark II", 320, 0.37f},
        {"Canon EOS R5 Mark II", 400, 0.36f},
        {"Canon EOS R5 Mark II", 160000, 0.36f},
        {"Canon EOS R5 Mark II", 204800, 0.61f},
        {"Canon EOS R5 Mark II", 409600, 0.61f},
        {"Canon EOS R5 C", 32, -0.69f},
        {"Canon EOS R5 C", 80, -0.69f},
        {"Canon EOS R5 C", 100, 0.01f},
        {"Canon EOS R5 C", 125, -0.09f},
        {"Canon EOS R5 C", 200, -0.09f},
        {"Canon EOS R5 C", 250, 0.01f},
        {"Canon EOS R5 C", 280, -0.09f},
        {"Canon EOS R5 C", 320, -0.10f},
        {"Canon EOS R5 C", 400, -0.05f},
        {"Canon EOS R5 C", 800, -0.05f},
        {"Canon EOS R5 C", 1000, -0.10f},
        {"Canon EOS R5 C", 1100, -0.05f},
        {"Canon EOS R5 C", 1250, -0.10f},
        {"Canon EOS R5 C", 1600, -0.05f},
        {"Canon EOS R5 C", 2000, -0.10f},
        {"Canon EOS R5 C", 2200, -0.05f},
        {"Canon EOS R5 C", 6400, -0.05f},
        {"Canon EOS R5 C", 8000, -0.10f},
        {"Canon EOS R5 C", 9000, -0.05f},
        {"Canon EOS R5 C", 10000, -0.05f},
        {"Canon EOS R5 C", 12800, -0.15f},
        {"Canon EOS R5 C", 16000, -0.10f},
        {"Canon EOS R5 C", 80000, -0.10f},
        {"Canon EOS R5 C", 102400, 0.30f},
        {"Canon EOS R5 C", 409600, 0.30f},
        {"Canon EOS R6 Mark III", 32, -0.80f},
        {"Canon EOS R6 Mark III", 80, -0.80f},
        {"Canon EOS R6 Mark III", 100, 0.20f},
        {"Canon EOS R6 Mark III", 320, 0.20f},
        {"Canon EOS R6 Mark III", 400, 0.35f},
        {"Canon EOS R6 Mark III", 12800, 0.35f},
        {"Canon EOS R6 Mark III", 16000, 0.20f},
        {"Canon EOS R6 Mark III", 409600, 0.20f},
        {"Canon EOS R6 Mark II", 32, 0.21f},
        {"Canon EOS R6 Mark II", 320, 0.21f},
        {"Canon EOS R6 Mark II", 400, 0.35f},
        {"Canon EOS R6 Mark II", 160000, 0.35f},
        {"Canon EOS R6 Mark II", 204800, 0.61f},
        {"Canon EOS R6 Mark II", 409600, 0.61f},
        {"Canon EOS R7", 32, 0.46f},
        {"Canon EOS R7", 320, 0.46f},
        {"Canon EOS R7", 400, 0.51f},
        {"Canon EOS R7", 409600, 0.51f},
        {"Canon EOS R10", 32, 0.51f},
        {"Canon EOS R10", 100, 0.51f},
        {"Canon EOS R10", 125, 0.36f},
        {"Canon EOS R10", 160, 0.36f},
        {"Canon EOS R10", 200, 0.31f},
        {"Canon EOS R10", 320, 0.31f},
        {"Canon EOS R10", 400, 0.46f},
        {"Canon EOS R10", 409600, 0.46f},
        {"Canon EOS R", 32, -0.53f},
        {"Canon EOS R", 80, -0.53f},
        {"Canon EOS R", 100, 0.32f},
        {"Canon EOS R", 280, 0.32f},
        {"Canon EOS R", 320, 0.48f},
        {"Canon EOS R", 5000, 0.48f},
        {"Canon EOS R", 6400, 0.23f},
        {"Canon EOS R", 409600, 0.23f},
        {"Canon EOS 5D Mark IV", 32, -0.93f},
        {"Canon EOS 5D Mark IV", 80, -0.93f},
        {"Canon EOS 5D Mark IV", 100, 0.07f},
        {"Canon EOS 5D Mark IV", 280, 0.07f},
        {"Canon EOS 5D Mark IV", 320, 0.23f},
        {"Canon EOS 5D Mark IV", 409600, 0.23f},
    };
    // The comparison is exact, with no tolerance, so the function has to return the very float
    // that is listed.
    for (const OffsetCase &c : cases)
        EXPECT_EQ(isoExposureOffset(c.iso, QString::fromLatin1(c.key)), c.offset) << c.key << " ISO " << c.iso;
    // Models that share every offset.
    for (int i = 0; i < kIsoTableSize; ++i) {
        const float iso = float(isoTable[i]);
        // This carries the EOS R5 C rows above over to the EOS R5, and the next line carries the
        // EOS R6 Mark II rows over to the EOS R8. Equality alone would also hold if both keys were
        // unknown, which the rows for the EOS R5 C and EOS R6 Mark II rule out.
        EXPECT_EQ(isoExposureOffset(iso, "Canon EOS R5"), isoExposureOffset(iso, "Canon EOS R5 C"));
        EXPECT_EQ(isoExposureOffset(iso, "Canon EOS R8"), isoExposureOffset(iso, "Canon EOS R6 Mark II"));
    }
}

TEST(IsoExposureOffset, KeysSpeedsAndFaultyInput)
{
    // The model must match exactly, including case and trailing spaces; only the make may differ
    // in case. NaN, the infinities and 3e9 cannot be converted to int32_t, whose largest value is
    // 2147483647, and such a conversion is undefined in C++. They therefore have to be turned away
    // before the speed becomes a whole number for the table search.
    const OffsetCase cases[] = {
        {"Canon EOS R5", 100, 0.01f},
        {"Canon EOS R5", 125, -0.09f},
        {"Canon EOS R5", 12800, -0.15f},
        {"Canon EOS R5", 102400, 0.30f},
        {"Canon EOS 5D Mark IV", 50, -0.93f},
        {"Canon EOS R7", 320, 0.46f},
        {"Canon EOS R7", 400, 0.51f},
        {"Canon EOS R6 Mark III", 100, 0.20f}, // not the EOS R6 Mark II's 0.21
        {"Canon EOS R6 Mark II", 100, 0.21f},
        {"Canon EOS R", 100, 0.32f},
        {"Canon EOS R5", 99.9f, 0.01f},
        {"Canon EOS R5", 111, 0.01f},
        {"Canon EOS R5", 112, -0.09f},
        {"Canon EOS R5", 29, -0.69f},
        {"Canon EOS R5", 450560, 0.30f},
        {"canon EOS R5", 100, 0.01f}, // the make's case does not matter
        {"Canon eos r5", 100, kNoExposureOffset},
        {"Canon EOS RP", 100, kNoExposureOffset},
        {"Canon EOS R5 ", 100, kNoExposureOffset},
        {"", 100, kNoExposureOffset},
        {"Canon EOS R5", 28, kNoExposureOffset},
        {"Canon EOS R5", 0, kNoExposureOffset},
        {"Canon EOS R5", 450561, kNoExposureOffset},
        {"Canon EOS R5", -100, kNoExposureOffset},
        {"Canon EOS R5", kNaN, kNoExposureOffset},
        {"Canon EOS R5", kInf, kNoExposureOffset},
        {"Canon EOS R5", -kInf, kNoExposureOffset},
        {"Canon EOS R5", 3e9f, kNoExposureOffset},
        {"Canon EOS R5", -3e9f, kNoExposureOffset},
    };
    for (const OffsetCase &c : cases)
        EXPECT_EQ(isoExposureOffset(c.iso, QString::fromLatin1(c.key)), c.offset) << c.key << " ISO " << c.iso;
}

TEST(IsoExposureOffsetList, TenModelsInTheirOwnOrderWithinTheStatedRange)
{
    // This order is not that of the profile arrays: here the EOS R5 C comes before the EOS R5. An
    // index into one list must not be used in the other.
    const char *models[] = {"EOS R5 Mark II", "EOS R5 C", "EOS R5", "EOS R6 Mark III", "EOS R6 Mark II",
                            "EOS R7", "EOS R8", "EOS R10", "EOS R", "EOS 5D Mark IV"};
    // The models array holds ten names, so a larger kIsoExposureOffsetModels would read past its
    // end until a name is added here.
    for (int m = 0; m < kIsoExposureOffsetModels; ++m) {
        EXPECT_EQ(isoExposureOffsetList[m].model, QString::fromLatin1(models[m]));
        for (float offset : isoExposureOffsetList[m].offsets) {
            // The limits are floats like the offsets, so an offset equal to a limit passes. The
            // EOS 5D Mark IV reaches the lower one from ISO 32 to 80, and the EOS R5 Mark II and
            // EOS R6 Mark II reach the upper one from ISO 204800.
            EXPECT_GE(offset, -0.93f);
            EXPECT_LE(offset, 0.61f);
        }
    }
}

// Sets just the three fields that the baseline exposure cases vary.
CameraRawValues levels(float iso, int32_t black, int32_t white)
{
    CameraRawValues raw;
    raw.isoSpeed = iso;
    raw.canonBlackLevel = black;
    raw.canonWhiteLevel = white;
    return raw;
}

TEST(BaselineExposure, GatesAndValues)
{
    // The usual pair of levels gives 16383 - 2048 = 14335, whose base 2 logarithm is about
    // 13.80725. With 13.66 taken off and the EOS R5 offset of 0.01 added, the exposure is 0.15725.
    const double l14335 = std::log2(14335.0);
    // The rows stand at the edges of the gates. Black 1 passes, while 0 and 4096 do not; white
    // 4097 and 65535 pass, while 4096 and 65536 do not. A speed or key without an offset also
    // gives 0, so kNoExposureOffset must not reach the sum. A negative result is valid: levels 1
    // and 4097 give 12 - 13.66 + 0.01 = -1.65.
    const struct
    {
        const char *key;
        float iso;
        int32_t black, white;
        double expected;
    } cases[] = {
        {"Canon EOS R5", 100, 2048, 16383, l14335 - 13.66 + 0.01},
        {"Canon EOS R7", 400, 2048, 16383, l14335 - 13.66 + 0.51},
        {"Canon EOS R5", 100, 1, 4097, 12.0 - 13.66 + 0.01},
        {"Canon EOS R5", 100, 1, 65535, std::log2(65534.0) - 13.66 + 0.01},
        {"Canon EOS R5", 100, 0, 16383, 0.0},
        {"Canon EOS R5", 100, -5, 16383, 0.0},
        {"Canon EOS R5", 100, 4096, 16383, 0.0},
        {"Canon EOS R5", 100, 2048, 4096, 0.0},
        {"Canon EOS R5", 100, 2048, 65536, 0.0},
        {"Canon EOS R5", 100, 2048, -1, 0.0},
        {"Canon EOS M50", 100, 2048, 16383, 0.0},
        {"canon eos r5", 100, 2048, 16383, 0.0},
        {"", 100, 2048, 16383, 0.0},
        {"Canon EOS R5", 28, 2048, 16383, 0.0},
        {"Canon EOS R5", kNaN, 2048, 16383, 0.0},
        {"Canon EOS R5", kInf, 2048, 16383, 0.0},
    };
    // The tolerance leaves room for single precision, where neighbouring floats near 13.8 are
    // about 1e-6 apart.
    for (const auto &c : cases)
        EXPECT_NEAR(baselineExposure(levels(c.iso, c.black, c.white), QString::fromLatin1(c.key)), c.expected, 2e-6)
            << c.key << " ISO " << c.iso << " black " << c.black << " white " << c.white;
    // The rows above repeat the formula in their expected values; this line checks it against a
    // plain number, 13.80725 - 13.66 = 0.14725.
    EXPECT_NEAR(baselineExposure(levels(100, 2048, 16383), "Canon EOS R5") - 0.01, 0.14725, 1e-5);
}

TEST(Log2Positive, PositiveNumbersOnly)
{
    // 4096 is 2 to the power of 12, so the result can be compared exactly.
    EXPECT_EQ(log2Positive(4096.0f), 12.0f);
    EXPECT_NEAR(log2Positive(14335.0f), 13.80725f, 1e-5f);
    EXPECT_EQ(log2Positive(0.0f), 0.0f);
    EXPECT_EQ(log2Positive(-8.0f), 0.0f);
    // NaN fails every ordered comparison, so a guard has to ask whether the value is above zero;
    // asking whether it is zero or less would let NaN through.
    EXPECT_EQ(log2Positive(kNaN), 0.0f);
}

// Fills one white balance preset in the order red, green, blue, green. The number is used as an
// index without a check, and 255 is the highest one used here.
CameraRawValues preset(int number, int32_t red, int32_t green, int32_t blue)
{
    CameraRawValues raw;
    raw.wbCoefficients[number][0] = red;
    raw.wbCoefficients[number][1] = green;
    raw.wbCoefficients[number][2] = blue;
    raw.wbCoefficients[number][3] = green;
    return raw;
}

TEST(CameraCalibration, ReferenceRowsPresetsAndFaultyCoefficients)
{
    // Each diagonal entry is the model's reference value divided by the preset's ratio to green.
    // For the EOS R5 with 2048, 1024, 1536 the ratios are 2 and 1.5, giving 1.9249 / 2 and 1.8681
    // / 1.5. The preset read depends on the model: 11 for the EOS 5D Mark IV, 255 for the EOS R10
    // and 1 for the others. Red or green at zero or below gives the zero matrix, but such a blue
    // counts as a ratio of 0.01, hence 186.81.
    const struct
    {
        const char *key;
        CameraRawValues raw;
        float red, blue; // expected diagonal; 0 for the zero matrix
    } cases[] = {
        {"Canon EOS R5", preset(1, 2048, 1024, 1536), 1.9249f / 2.0f, 1.8681f / 1.5f},
        {"Canon EOS R5 Mark II", preset(1, 1024, 1024, 1024), 2.0629f, 1.5079f},
        {"Canon EOS R5 C", preset(1, 1024, 1024, 1024), 1.9248f, 1.8682f},
        {"Canon EOS R6 Mark III", preset(1, 1024, 1024, 1024), 1.8925f, 1.69536f},
        {"Canon EOS R6 Mark II", preset(1, 1024, 1024, 1024), 1.8927f, 1.4971f},
        {"Canon EOS R7", preset(1, 1024, 1024, 1024), 1.7813f, 1.5059f},
        {"Canon EOS R8", preset(1, 1024, 1024, 1024), 1.8927f, 1.4971f},
        {"Canon EOS R", preset(1, 1024, 1024, 1024), 1.9844f, 1.4629f},
        {"Canon EOS 5D Mark IV", preset(11, 1024, 1024, 1024), 2.251f, 1.2295f},
        {"Canon EOS 5D Mark IV", preset(1, 1024, 1024, 1024), 0, 0},
        {"Canon EOS R10", preset(255, 1024, 1024, 1024), 1.69831f, 1.73242f},
        {"Canon EOS R10", preset(1, 1024, 1024, 1024), 0, 0},
        {"Canon EOS R5", preset(1, 2048, 1024, 0), 1.9249f / 2.0f, 186.81f},
        {"Canon EOS R5", preset(1, 2048, 1024, -7), 1.9249f / 2.0f, 186.81f},
        {"Canon EOS R5", preset(1, 0, 1024, 1536), 0, 0},
        {"Canon EOS R5", preset(1, 2048, 0, 1536), 0, 0},
        {"Canon EOS R5", preset(1, -2048, 1024, 1536), 0, 0},
        {"Canon EOS R5", preset(1, 2048, -1024, 1536), 0, 0},
        {"canon eos r5", preset(1, 2048, 1024, 1536), 0, 0},
        {"Canon EOS M50", preset(1, 2048, 1024, 1536), 0, 0},
        {"", preset(1, 2048, 1024, 1536), 0, 0},
    };
    for (const auto &c : cases) {
        // The difference of the two addresses is the row's index, needed because several rows
        // share one key.
        SCOPED_TRACE(std::string(c.key) + " case " + std::to_string(&c - cases));
        const dng_matrix m = cameraCalibration(c.raw, QString::fromLatin1(c.key));
        // A fatal check, since the indexing below relies on a 3 by 3 matrix. The zero matrix must
        // have that size too.
        ASSERT_EQ(m.Rows(), 3u);
        ASSERT_EQ(m.Cols(), 3u);
        for (uint32_t r = 0; r < 3; ++r)
            for (uint32_t k = 0; k < 3; ++k)
                if (r != k) {
                    EXPECT_EQ(m[r][k], 0.0);
                }
        // An expected red of 0 marks the rows for the zero matrix. They must leave here, as the
        // centre entry is 1 only in a valid matrix.
        if (c.red == 0) {
            EXPECT_TRUE(m.IsZero());
            continue;
        }
        // Red can be compared exactly because its ratios here are 1 and 2, and dividing by these
        // loses no bits. Blue is divided by 1.5 or 0.01, so it gets a tolerance that grows with
        // the value.
        EXPECT_EQ(m[0][0], double(c.red));
        EXPECT_EQ(m[1][1], 1.0);
        EXPECT_NEAR(m[2][2], double(c.blue), 1e-4 * c.blue);
    }
    // The first row once more, against written-out results: 1.9249 / 2 = 0.96245 and 1.8681 / 1.5
    // = 1.2454.
    const dng_matrix stated = cameraCalibration(preset(1, 2048, 1024, 1536), "Canon EOS R5");
    EXPECT_NEAR(stated[0][0], 0.96245, 1e-6);
    EXPECT_NEAR(stated[2][2], 1.2454, 1e-6);
}

// Fills the four camera multipliers; the fourth is separate from green so that a test can spoil it
// alone.
CameraRawValues multipliers(float r, float g, float b, float fourth)
{
    CameraRawValues raw;
    raw.cameraMultipliers[0] = r;
    raw.cameraMultipliers[1] = g;
    raw.cameraMultipliers[2] = b;
    raw.cameraMultipliers[3] = fourth;
    return raw;
}

TEST(AsShotNeutral, ReciprocalsRelativeToGreenOrZero)
{
    // Each entry is green divided by that channel's multiplier, so 2, 1, 1.5 and 2048, 1024, 1536
    // give the same vector. The fourth multiplier has no entry in the result, yet a bad one still
    // makes the whole vector zero. Being positive is not enough for it, as 0.01 is refused.
    const struct
    {
        CameraRawValues raw;
        double red, blue; // 0 for the zero vector
    } cases[] = {
        {multipliers(2, 1, 1.5f, 1), 0.5, 1.0 / 1.5},
        {multipliers(2048, 1024, 1536, 1024), 0.5, 1.0 / 1.5},
        {multipliers(1.02f, 1, 1, 1), 1.0 / 1.02f, 1.0},
        {multipliers(2, 1, 1.5f, 0), 0, 0},
        {multipliers(2, 1, 1.5f, 0.01f), 0, 0},
        {multipliers(0, 1, 1.5f, 1), 0, 0},
        {multipliers(2, -1, 1.5f, 1), 0, 0},
        {multipliers(2, 1, kNaN, 1), 0, 0},
        {multipliers(kInf, 1, 1.5f, 1), 0, 0},
        {multipliers(2, kInf, 1.5f, 1), 0, 0},
        {multipliers(2, 1, 1.5f, -kInf), 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        const dng_vector v = asShotNeutral(c.raw);
        ASSERT_EQ(v.Count(), 3u);
        if (c.red == 0) {
            EXPECT_TRUE(v.IsZero());
            continue;
        }
        EXPECT_NEAR(v[0], c.red, 1e-7);
        // Green is divided by itself, so it is exactly 1 whatever the scale of the multipliers.
        EXPECT_EQ(v[1], 1.0);
        EXPECT_NEAR(v[2], c.blue, 1e-7);
    }
}

TEST(OrientationFromFlip, DngOrientationValues)
{
    // Only 3, 5 and 6 lead to a value other than 1, and 5 becomes 8 while 3 and 6 keep their
    // number. Negative and large values fall back to 1, and 270 is not read as an angle.
    const struct
    {
        int32_t flip;
        uint32_t tag;
    } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 3}, {4, 1}, {5, 8}, {6, 6}, {7, 1}, {-1, 1}, {270, 1}};
    for (const auto &c : cases) {
        CameraRawValues raw;
        raw.flip = c.flip;
        EXPECT_EQ(static_cast<uint32_t>(orientationFromFlip(raw)), c.tag) << c.flip;
    }
}

} // namespace
