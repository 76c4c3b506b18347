/*
 * Checks the numbers stored in the built-in profile records. Frame geometry is compared with a
 * table of expected values, while the matrices are tested by what they do to white and by how
 * their digits are rounded. Table sizes are checked against their divisions, and the unused tails
 * must be zero. A last test compares records with each other, so that sibling models stay
 * identical and other pairs stay distinct.
 */
#include "all_profiles.h"
#include "camera/camera_models.h"
#include "camera/camera_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

std::string name(const CR2_camera_profile *p)
{
    return p->model.toStdString();
}

// Expected geometry of one record. The active edges are counted from the corner of the raw frame,
// the crop origin from the corner of the active area.
struct GeometryCase
{
    const CR2_camera_profile *profile;
    int32_t rawWidth, rawHeight, activeTop, activeLeft, activeBottom, activeRight;
    int32_t cropOriginH, cropOriginV, cropSizeH, cropSizeV;
};

TEST(CameraProfileRecords, GeometryOfEveryModel)
{
    const GeometryCase cases[] = {
        {&cameraProfilesA[0], 8480, 5650, 162, 258, 5650, 8480, 14, 14, 8192, 5464},
        {&cameraProfilesA[1], 8352, 5586, 96, 128, 5586, 8352, 16, 16, 8192, 5464},
        {&cameraProfilesA[2], 8352, 5586, 96, 128, 5586, 8352, 16, 16, 8192, 5464},
        {&cameraProfilesB[0], 6188, 4120, 96, 154, 4120, 6188, 14, 12, 6000, 4000},
        {&cameraProfilesB[1], 7144, 4760, 98, 162, 4760, 7144, 10, 10, 6960, 4640},
        {&cameraProfilesB[2], 6880, 4544, 54, 148, 4544, 6868, 0, 0, 6720, 4480},
        {&cameraProfilesB[3], 7128, 4732, 72, 144, 4732, 7128, 12, 12, 6960, 4640},
        {&cameraProfilesC[0], 6188, 4120, 96, 154, 4120, 6188, 14, 12, 6000, 4000},
        {&cameraProfilesC[1], 6192, 4060, 40, 144, 4060, 6192, 24, 12, 6000, 4000},
        {&cameraProfilesC[2], 6888, 4546, 58, 156, 4546, 6888, 0, 0, 6720, 4480},
    };
    // A body added to the models needs its row here, and its raw size in the reader's table.
    ASSERT_EQ(std::size(cases), size_t(kCameraModelCount));
    for (const GeometryCase &c : cases) {
        const CR2_camera_profile &p = *c.profile;
        SCOPED_TRACE(name(&p));
        EXPECT_EQ(p.rawWidth, c.rawWidth);
        EXPECT_EQ(p.rawHeight, c.rawHeight);
        EXPECT_EQ(p.activeTop, c.activeTop);
        EXPECT_EQ(p.activeLeft, c.activeLeft);
        EXPECT_EQ(p.activeBottom, c.activeBottom);
        EXPECT_EQ(p.activeRight, c.activeRight);
        EXPECT_EQ(p.cropOriginH, c.cropOriginH);
        EXPECT_EQ(p.cropOriginV, c.cropOriginV);
        EXPECT_EQ(p.cropSizeH, c.cropSizeH);
        EXPECT_EQ(p.cropSizeV, c.cropSizeV);
        // The active area lies inside the frame and the crop inside the active area.
        EXPECT_GE(p.activeTop, 0);
        EXPECT_GE(p.activeLeft, 0);
        EXPECT_LE(p.activeBottom, p.rawHeight);
        EXPECT_LE(p.activeRight, p.rawWidth);
        // Right and bottom edges are exclusive, so a plain difference is the size. For the EOS R5
        // the crop ends at 16 + 8192 = 8208 within 8352 - 128 = 8224 columns. The EOS 5D Mark IV
        // fits with nothing to spare: 6868 - 148 = 6720.
        EXPECT_LE(p.cropOriginH + p.cropSizeH, p.activeRight - p.activeLeft);
        EXPECT_LE(p.cropOriginV + p.cropSizeV, p.activeBottom - p.activeTop);
    }
}

TEST(CameraProfileRecords, IlluminantsDivisionsCountsAndZeroTails)
{
    for (const CR2_camera_profile *p : allProfiles()) {
        SCOPED_TRACE(name(p));
        EXPECT_EQ(p->illuminant1, 17);
        EXPECT_EQ(p->illuminant2, 21);
        EXPECT_EQ(p->lookTableHueDivisions, 36);
        EXPECT_EQ(p->lookTableSatDivisions, 8);
        EXPECT_EQ(p->lookTableValDivisions, 16);
        EXPECT_EQ(p->hueSatHueDivisions, 90);
        EXPECT_EQ(p->hueSatSatDivisions, 30);
        EXPECT_EQ(p->hueSatValDivisions, 1);
        // Each table cell holds three numbers: 90 * 30 * 1 * 3 = 8100 here, and 36 * 8 * 16 * 3 =
        // 13824 for the look table.
        EXPECT_EQ(p->hueSatDeltas1Count, p->hueSatHueDivisions * p->hueSatSatDivisions * p->hueSatValDivisions * 3);
        EXPECT_EQ(p->hueSatDeltas1Count, 8100);
        EXPECT_EQ(p->hueSatDeltas2Count, 8100);
        EXPECT_EQ(p->lookTableCount, p->lookTableHueDivisions * p->lookTableSatDivisions * p->lookTableValDivisions * 3);
        EXPECT_EQ(p->lookTableCount, 13824);
        // The loops run from the used count to twice that count. Adding up the non-zero entries
        // gives one failure per record instead of thousands.
        int nonZeroTail = 0;
        for (int i = 8100; i < 16200; ++i)
            nonZeroTail += (p->hueSatDeltas1[i] != 0.0) + (p->hueSatDeltas2[i] != 0.0);
        for (int i = 13824; i < 27648; ++i)
            nonZeroTail += p->lookTable[i] != 0.0;
        EXPECT_EQ(nonZeroTail, 0);
    }
}

// The matrices are checked against what they must do, not against a second copy of their digits.
TEST(CameraProfileRecords, ForwardMatricesMapWhiteToD50)
{
    const double d50[3] = {0.9642, 1.0000, 0.8249};
    for (const CR2_camera_profile *p : allProfiles())
        for (const float *m : {p->forwardMatrix1, p->forwardMatrix2})
            for (int r = 0; r < 3; ++r) {
                // The sum of a row is what the matrix makes of camera white (1, 1, 1). Three
                // entries rounded to four decimals can move it by 0.00015, which the tolerance
                // covers. The cast makes the whole sum run in double precision.
                const double sum = double(m[3 * r]) + m[3 * r + 1] + m[3 * r + 2];
                EXPECT_NEAR(sum, d50[r], 0.0003 + 1e-6) << name(p) << " row " << r;
            }
}

TEST(CameraProfileRecords, ColourMatricesMapD50WhiteToCameraGreenNearOne)
{
    const double white[3] = {0.9643, 1.0000, 0.8251};
    for (const CR2_camera_profile *p : allProfiles())
        for (const float *m : {p->colorMatrix1, p->colorMatrix2}) {
            // These matrices go the other way, from XYZ to camera colour, so white is multiplied
            // in and green, the middle value, must come out near 1 and as the largest.
            double camera[3];
            for (int r = 0; r < 3; ++r)
                camera[r] = m[3 * r] * white[0] + m[3 * r + 1] * white[1] + m[3 * r + 2] * white[2];
            EXPECT_NEAR(camera[1], 1.0, 0.00012) << name(p);
            EXPECT_LT(camera[0], camera[1]) << name(p);
            EXPECT_LT(camera[2], camera[1]) << name(p);
        }
    for (const CR2_camera_profile &p : cameraProfilesC)
        for (const float *m : {p.colorMatrix1, p.colorMatrix2})
            for (int r : {0, 2}) {
                const double v = m[3 * r] * white[0] + m[3 * r + 1] * white[1] + m[3 * r + 2] * white[2];
                EXPECT_GT(v, 0.53) << name(&p);
                EXPECT_LT(v, 0.69) << name(&p);
            }
}

TEST(CameraProfileRecords, MatrixEntriesAreFourDecimalNumbersInSinglePrecision)
{
    for (const CR2_camera_profile *p : allProfiles())
        for (const float *m : {p->colorMatrix1, p->forwardMatrix1, p->colorMatrix2, p->forwardMatrix2})
            for (int i = 0; i < 9; ++i) {
                // Rounding to whole ten-thousandths and back must return the same float. An entry
                // of 0.9642 becomes 9642 and returns unchanged, while one with a fifth decimal
                // such as 0.96424 would come back as 0.9642 and fail.
                const double tenThousandths = std::round(double(m[i]) * 10000.0);
                EXPECT_EQ(m[i], float(tenThousandths / 10000.0)) << name(p) << " entry " << i;
                EXPECT_LT(std::fabs(m[i]), 2.0f);
            }
}

// True only when all four matrices agree bit for bit; 0.0 and -0.0 count as different.
bool sameMatrices(const CR2_camera_profile &a, const CR2_camera_profile &b)
{
    return std::memcmp(a.colorMatrix1, b.colorMatrix1, sizeof a.colorMatrix1) == 0
        && std::memcmp(a.forwardMatrix1, b.forwardMatrix1, sizeof a.forwardMatrix1) == 0
        && std::memcmp(a.colorMatrix2, b.colorMatrix2, sizeof a.colorMatrix2) == 0
        && std::memcmp(a.forwardMatrix2, b.forwardMatrix2, sizeof a.forwardMatrix2) == 0;
}

// Every field from rawWidth to the end of the look table, compared byte for byte.
bool sameNumbers(const CR2_camera_profile &a, const CR2_camera_profile &b)
{
    // Starting at rawWidth leaves out the make and model, which differ between siblings. Fields
    // placed after it must hold plain numbers: a string or pointer there would be compared by its
    // own bytes, not by its content.
    const auto bytes = [](const CR2_camera_profile &p) { return reinterpret_cast<const char *>(&p.rawWidth); };
    const size_t length = sizeof(CR2_camera_profile) - offsetof(CR2_camera_profile, rawWidth);
    return std::memcmp(bytes(a), bytes(b), length) == 0;
}

TEST(CameraProfileRecords, SiblingModelsShareEveryNumberAndOthersShareNoMatrix)
{
    EXPECT_TRUE(sameNumbers(cameraProfilesA[2], cameraProfilesA[1])); // EOS R5 C and EOS R5
    EXPECT_TRUE(sameNumbers(cameraProfilesC[0], cameraProfilesB[0])); // EOS R8 and EOS R6 Mark II
    const auto all = allProfiles();
    // Starting j after i visits each of the 45 pairs once and keeps a record from being compared
    // with itself.
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j) {
            // Each sibling pair is tested in one order only, which works because allProfiles()
            // lists the first of each pair earlier. Reordering that list would need the other
            // order here.
            const bool siblings = (all[i] == &cameraProfilesA[1] && all[j] == &cameraProfilesA[2])
                || (all[i] == &cameraProfilesB[0] && all[j] == &cameraProfilesC[0]);
            if (!siblings) {
                // One differing matrix among the four is enough for a pair to pass.
                EXPECT_FALSE(sameMatrices(*all[i], *all[j])) << name(all[i]) << " / " << name(all[j]);
            }
        }
}

} // namespace
