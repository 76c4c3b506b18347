/*
 * Checks the hue/saturation maps and the look table stored in ten camera profiles against quoted
 * numbers and against the rules that generate them. Small accessors turn grid indices into
 * pointers to three consecutive doubles: hue shift, saturation scale and value scale. The map
 * tests go from single samples through exact entries to the full curve, whose knee depends on a
 * per-map weight kept here and looked up by profile address. The look table tests inspect one
 * record in detail, and a last test shows that the other records hold the same bytes. No test
 * changes the shared profile data, so they can run in any order.
 */
#include "all_profiles.h"
#include "camera/camera_profile.h"
#include "camera/hue_sat_map.h"
#include "camera/look_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// These names depend on the element order inside the three profile arrays, so reordering an array
// silently gives a name to another camera. They have to stay references: mapWeight() recognises a
// profile by its address, and a copy would not match.
const CR2_camera_profile &R5MarkII = cameraProfilesA[0];
const CR2_camera_profile &R5 = cameraProfilesA[1];
const CR2_camera_profile &R5C = cameraProfilesA[2];
const CR2_camera_profile &R6MarkII = cameraProfilesB[0];
const CR2_camera_profile &R6MarkIII = cameraProfilesB[1];
const CR2_camera_profile &R5DMarkIV = cameraProfilesB[2];
const CR2_camera_profile &R7 = cameraProfilesB[3];
const CR2_camera_profile &R8 = cameraProfilesC[0];
const CR2_camera_profile &R10 = cameraProfilesC[1];
const CR2_camera_profile &R = cameraProfilesC[2];

// A map is 90 hue divisions of 30 saturation columns with three doubles each, 8100 in all, and
// saturation varies fastest. Entry (15, 1) starts at 3 * (30 * 15 + 1) = 1353. Indices are not
// checked, so callers must keep h below 90 and i below 30.
const double *mapEntry(const double *map, int h, int i)
{
    return map + 3 * (30 * h + i);
}

// The look table has 16 value rows, 36 hue divisions and 8 saturation columns. Entry (2, 13, 1)
// starts at 3 * ((2 * 36 + 13) * 8 + 1) = 2043. Hue is the middle index here, while in the maps it
// comes first.
const double *lookEntry(const double *table, int v, int h, int s)
{
    return table + 3 * ((v * 36 + h) * 8 + s);
}

// Maps are numbered from 1, and a number other than 1 selects the second map, so a wrong number
// gives no error.
const double *map(const CR2_camera_profile &p, int which)
{
    return which == 1 ? p.hueSatDeltas1 : p.hueSatDeltas2;
}

// Desaturation weight d of each map, in 250ths.
double mapWeight(const CR2_camera_profile &p, int which)
{
    struct Weight
    {
        const CR2_camera_profile *profile;
        int d1, d2;
    };
    // The weight fixes where the saturation gain is free of compression: there d * saturation
    // scale * value scale is 1. For map 1 of R5, d is 152 / 250 = 0.608, and entry (0, 1) gives
    // 0.608 * 1.621561 * 1.0142922, which is 1 within rounding. A new profile needs a row here
    // before the curve test can pass.
    const Weight weights[] = {{&R5MarkII, 152, 137}, {&R5, 152, 136}, {&R5C, 152, 136}, {&R6MarkII, 134, 130},
                              {&R6MarkIII, 143, 132}, {&R5DMarkIV, 94, 117}, {&R7, 148, 129}, {&R8, 134, 130},
                              {&R10, 107, 113}, {&R, 114, 124}};
    for (const Weight &w : weights)
        if (w.profile == &p)
            return (which == 1 ? w.d1 : w.d2) / 250.0;
    // With a weight of zero the product d * saturation * value can't reach 1, so a profile absent
    // from the table fails the curve test at its first column instead of passing unnoticed.
    return 0.0;
}

// Construction tolerances plus the rounding of the digits as they are quoted.
struct Tolerance
{
    // The hue tolerance is an absolute number of degrees. The other two are relative, and
    // StatedEntries multiplies them by the expected scale.
    double hue, sat, val;
};
constexpr Tolerance kMapTolerance{2.0e-4, 3.2e-6, 3.0e-7};
// The extra 5e-5 is half a unit of the fourth decimal. For the scales it is applied as a relative
// amount, which still covers the rounding because the expected scales are at least 1.
constexpr Tolerance kFourDecimals{2.0e-4 + 5e-5, 5e-5 + 3.2e-6, 5e-5 + 3.0e-7};

struct MapSample
{
    const CR2_camera_profile *profile;
    int map, h, i;
    double hue, sat, val;
    Tolerance tolerance;
};

TEST(HueSatMaps, StatedEntries)
{
    const Tolerance t = kMapTolerance;
    const Tolerance q = kFourDecimals;
    // A few value scales are derived from the one at column 29, since the value scale is linear in
    // the column. For R6MarkIII at column 15, 14 steps back from 1.4545 give 1.4545 - 0.4545 * 14
    // / 29, about 1.2351. That sample has a wider tolerance because its inputs are rounded
    // themselves.
    const MapSample samples[] = {
        // EOS R5 family.
        {&R5, 1, 0, 0, 2, 1, 1, t},
        {&R5, 1, 0, 1, 2, 1.621561, 1.0142922, t},
        {&R5, 1, 0, 17, 2, 1.3232342, 1.2429674, t},
        {&R5, 1, 0, 18, 2, 1.2894177, 1.2572596, t},
        {&R5, 1, 0, 29, 2, 1, 1.4144737, t},
        {&R5, 1, 15, 1, -1.3333334, 1.6343575, 1.0063522, t},
        {&R5, 1, 30, 0, 0, 1, 1, t},
        {&R5, 1, 56, 1, -1.9556261, 1.6224102, 1.013763, t},
        {&R5, 1, 89, 29, 1.822226, 1, 1.402193, t},
        {&R5MarkII, 1, 0, 1, 2, 1.621561, 1.0142922, t},
        {&R5C, 1, 15, 1, -1.3333334, 1.6343575, 1.0063522, t},
        {&R5, 2, 0, 1, 2, 1.8066297, 1.017495, t},
        {&R5, 2, 0, 17, 2, 1.3671359, 1.2974138, t},
        {&R5, 2, 0, 18, 2, 1.3003502, 1.3149087, t},
        {&R5, 2, 0, 29, 2, 1, 1.507353, t},
        {&R5, 2, 15, 1, -1.3333334, 1.8156788, 1.012424, t},
        {&R5, 2, 56, 1, -1.9556118, 1.8108412, 1.0151285, t},
        {&R5, 2, 89, 29, 1.822226, 1, 1.4833335, t},
        {&R5C, 2, 89, 29, 1.822226, 1, 1.4833335, t},
        {&R5MarkII, 2, 0, 1, 2, 1.7941116, 1.0171156, t},
        {&R5MarkII, 2, 0, 17, 2, 1.3668641, 1.2909641, t},
        {&R5MarkII, 2, 0, 18, 2, 1.299865, 1.3080796, t},
        {&R5MarkII, 2, 0, 29, 2, 1, 1.4963504, t},
        {&R5MarkII, 2, 15, 1, -1.3333334, 1.8034838, 1.0118299, t},
        {&R5MarkII, 2, 30, 0, 0, 1, 1, t},
        {&R5MarkII, 2, 56, 1, -1.9555546, 1.7974921, 1.0152028, t},
        {&R5MarkII, 2, 89, 29, 1.822226, 1, 1.4734795, t},
        // EOS R6 Mark II, quoted to four decimals.
        {&R6MarkII, 1, 0, 1, 2, 1.8317, 1.0185, q},
        {&R6MarkII, 1, 0, 15, 2, 1.4599, 1.2779, q},
        {&R6MarkII, 1, 0, 29, 2, 1, 1.5373, q},
        {&R6MarkII, 1, 45, 1, 0, 1.8448, 1.0113, q},
        {&R6MarkII, 1, 56, 0, -1.9556, 1, 1, q},
        {&R6MarkII, 1, 75, 13, 0, 1.6216, 1.1505, q},
        {&R6MarkII, 2, 0, 1, 2, 1.8870, 1.0191, q},
        {&R6MarkII, 2, 0, 15, 2, 1.4948, 1.2865, q},
        {&R6MarkII, 2, 0, 29, 2, 1, 1.5538, q},
        {&R6MarkII, 2, 45, 1, 0, 1.8989, 1.0127, q},
        {&R6MarkII, 2, 75, 13, 0, 1.7818, 1.0793, q},
        {&R6MarkIII, 1, 0, 15, 2, 1.4155, 1.4545 - (1.4545 - 1) * 14 / 29, {2.5e-4, 5e-5, 5e-4}},
        {&R5DMarkIV, 1, 15, 1, -1.3333, 2.6431, 1 + (1.1809 - 1) / 29, q},
        {&R7, 2, 75, 1, 0, 1.9277, 1 + (1.1550 - 1) / 29, q},
        // EOS R8, EOS R10 and EOS R, quoted to fifteen digits.
        {&R8, 1, 0, 1, 2, 1.83173382282257, 1.01852810382843, t},
        {&R8, 1, 0, 2, 2, 1.79900574684143, 1.03705608844757, t},
        {&R8, 1, 89, 29, 1.82222604751587, 1, 1.52388072013855, t},
        {&R8, 2, 0, 1, 2, 1.88703978061676, 1.01909816265106, t},
        {&R8, 2, 0, 2, 2, 1.85232353210449, 1.03819632530212, t},
        {&R8, 2, 89, 29, 1.82222604751587, 1, 1.52871811389923, t},
        {&R10, 1, 0, 1, 2, 2.27700972557068, 1.02610385417938, t},
        {&R10, 1, 0, 2, 2, 2.22051906585693, 1.05220758914948, t},
        {&R10, 1, 89, 29, 1.82222604751587, 1, 1.74641752243042, t},
        {&R10, 2, 0, 1, 2, 2.15389227867126, 1.02715909481049, t},
        {&R10, 2, 0, 2, 2, 2.09840750694275, 1.05431795120239, t},
        {&R10, 2, 89, 29, 1.82222604751587, 1, 1.75752222537994, t},
        {&R, 1, 0, 1, 2, 2.14433598518372, 1.02268600463867, t},
        {&R, 1, 0, 2, 2, 2.09779953956604, 1.04537212848663, t},
        {&R, 1, 89, 29, 1.82222604751587, 1, 1.6502925157547, t},
        {&R, 2, 0, 1, 2, 1.9695737361908, 1.02363741397858, t},
        {&R, 2, 0, 2, 2, 1.92511749267578, 1.04727470874786, t},
        {&R, 2, 89, 29, 1.82222604751587, 1, 1.66290330886841, t},
        // Worked values and the telling row of EOS R10 map 1, to six decimals.
        {&R8, 1, 0, 17, 2, 1.367301, 1.314977, {2e-4, 4e-6, 1e-6}},
        {&R8, 1, 60, 18, -1.333333, 1.290273, 1.412249, {2e-4, 4e-6, 1e-6}},
        {&R10, 1, 0, 13, 2, 1.744466, 1.339349, {2e-4, 4e-6, 1e-6}},
        {&R10, 1, 0, 14, 2, 1.658140, 1.365453, {2e-4, 4e-6, 1e-6}},
        {&R10, 1, 0, 20, 2, 1.242454, 1.522075, {2e-4, 4e-6, 1e-6}},
        {&R10, 1, 0, 28, 2, 1.031512, 1.730906, {2e-4, 4e-6, 1e-6}},
    };
    for (const MapSample &c : samples) {
        const double *e = mapEntry(map(*c.profile, c.map), c.h, c.i);
        // All samples fail on the same few source lines, so the trace is what tells which profile,
        // map and entry was wrong.
        SCOPED_TRACE(c.profile->model.toStdString() + " map " + std::to_string(c.map) + " (" + std::to_string(c.h)
                     + ", " + std::to_string(c.i) + ")");
        EXPECT_NEAR(e[0], c.hue, c.tolerance.hue);
        EXPECT_NEAR(e[1], c.sat, c.tolerance.sat * c.sat);
        EXPECT_NEAR(e[2], c.val, c.tolerance.val * c.val);
    }
}

TEST(HueSatMaps, FixedEntriesAreExact)
{
    // The tables hold decimal renderings of single-precision numbers, so -4/3 in double precision
    // would differ from the stored value. Both sides are compared as floats where the number has
    // no exact short decimal form.
    const float minusFourThirds = -4.0f / 3.0f;
    for (const CR2_camera_profile *p : allProfiles())
        for (int which : {1, 2}) {
            SCOPED_TRACE(p->model.toStdString() + " map " + std::to_string(which));
            const double *m = map(*p, which);
            // Counts the doubles that survive a round trip through float unchanged. Values such as
            // 1.0 and 2.0 do, while most fractions written as decimals need not, so the test only
            // asks for at least one.
            int exactFloats = 0;
            for (int k = 0; k < 8100; ++k)
                exactFloats += double(float(m[k])) == m[k];
            for (int h = 0; h < 90; ++h) {
                // The hue shift of the zero-saturation column repeats that of column 1, while both
                // of its scales are neutral. At column 29 the input is fully saturated already, so
                // its saturation scale has to be 1 as well.
                EXPECT_EQ(mapEntry(m, h, 0)[0], mapEntry(m, h, 1)[0]);
                EXPECT_EQ(mapEntry(m, h, 0)[1], 1.0);
                EXPECT_EQ(mapEntry(m, h, 0)[2], 1.0);
                EXPECT_EQ(mapEntry(m, h, 29)[1], 1.0);
            }
            for (int i = 0; i < 30; ++i) {
                EXPECT_EQ(mapEntry(m, 0, i)[0], 2.0);
                EXPECT_EQ(float(mapEntry(m, 15, i)[0]), minusFourThirds);
                EXPECT_EQ(float(mapEntry(m, 60, i)[0]), minusFourThirds);
                EXPECT_DOUBLE_EQ(mapEntry(m, 15, i)[0], -1.33333337306976);
                EXPECT_EQ(mapEntry(m, 30, i)[0], 0.0);
                EXPECT_EQ(mapEntry(m, 45, i)[0], 0.0);
                EXPECT_EQ(mapEntry(m, 75, i)[0], 0.0);
            }
            // Held as decimals of single-precision values: narrowing gives the float back within
            // 1/100 of a float step.
            for (int k = 0; k < 8100; ++k) {
                const float f = float(m[k]);
                // The step is the distance from |f| to the next larger float, so the permitted
                // error scales with the magnitude. Taking the absolute value first makes negative
                // hue shifts measure the same way as positive ones.
                const double step = std::nextafter(std::fabs(f), 1e30f) - std::fabs(f);
                ASSERT_LE(std::fabs(m[k] - double(f)), step / 100.0) << k;
            }
            EXPECT_GT(exactFloats, 0);
        }
    EXPECT_DOUBLE_EQ(mapEntry(R5.hueSatDeltas1, 0, 1)[1], 1.62156116962433);
    EXPECT_EQ(float(mapEntry(R5.hueSatDeltas1, 0, 1)[1]), 1.6215612f);
}

TEST(HueSatMaps, FollowTheHueCurveTheValueSlopeAndTheChromaGain)
{
    // Independent form of the hue curve: linear between its nodes.
    const double nodes[][2] = {{0, 2}, {45, -2}, {90, 0}, {180, 0}, {225, -2}, {270, 0}, {315, 0}, {360, 2}};
    // Takes the hue in degrees and uses the first segment whose upper end is not below it. For
    // division 15, theta is 60, a third of the way from (45, -2) to (90, 0), which gives -2 + 2 /
    // 3 = -1.3333. The fallback after the loop is for angles above 360, which the 90 divisions of
    // four degrees don't reach.
    auto curve = [&](double theta) {
        for (int n = 0; n < 7; ++n)
            if (theta <= nodes[n + 1][0]) {
                const double t = (theta - nodes[n][0]) / (nodes[n + 1][0] - nodes[n][0]);
                return nodes[n][1] + t * (nodes[n + 1][1] - nodes[n][1]);
            }
        return 2.0;
    };
    // The last anchor, 90, stands for hue 0 again: the modulo below wraps it. Division 89
    // therefore interpolates 14/15 of the way from division 75 to division 0 without reading past
    // the map.
    const int anchors[] = {0, 15, 30, 45, 60, 75, 90};
    for (const CR2_camera_profile *p : allProfiles())
        for (int which : {1, 2}) {
            SCOPED_TRACE(p->model.toStdString() + " map " + std::to_string(which));
            const double *m = map(*p, which);
            const double d = mapWeight(*p, which);
            for (int h = 0; h < 90; ++h) {
                // V at the neighbouring anchor columns, read from the map itself.
                const int a = h / 15;
                const double vA = mapEntry(m, anchors[a] % 90, 29)[2];
                const double vB = mapEntry(m, anchors[a + 1] % 90, 29)[2];
                const double vHere = vA + (h - anchors[a]) / 15.0 * (vB - vA);
                // One-way switch for each hue: once a column is found to be compressed, the later
                // columns of that hue must satisfy the compressed conditions too.
                bool knee = false;
                for (int i = 0; i < 30; ++i) {
                    const double *e = mapEntry(m, h, i);
                    ASSERT_NEAR(e[0], curve(4.0 * h), 1.9e-4) << h << "," << i;
                    ASSERT_NEAR(e[2], 1.0 + i * (vHere - 1.0) / 29.0, 1e-6) << h << "," << i;
                    ASSERT_GE(e[1], 1.0);
                    ASSERT_GE(e[2], 1.0);
                    // The comparison with the previous column starts at 2 because the saturation
                    // scale jumps up from 1 at column 0 to its greatest value at column 1 and
                    // falls only from there.
                    if (i >= 2) {
                        ASSERT_LT(e[1], mapEntry(m, h, i - 1)[1]) << h << "," << i;
                        ASSERT_GT(e[2], mapEntry(m, h, i - 1)[2]) << h << "," << i;
                    }
                    // The end columns are fixed at a saturation scale of 1 and belong to neither
                    // side of the knee.
                    if (i == 0 || i == 29)
                        continue;
                    // Column i stands for an input saturation of i / 29. In map 1 of R5 at hue 0,
                    // column 17 gives 17 / 29 * 1.3232342 = 0.776 and is still uncompressed.
                    // Column 18 gives 18 / 29 * 1.2894177 = 0.8003, and its product with d drops
                    // to about 0.986, so the knee lies between them.
                    const double output = i / 29.0 * e[1];
                    if (!knee && std::fabs(d * e[1] * e[2] - 1.0) < 2e-6) {
                        ASSERT_LT(output, 0.8);
                    } else {
                        // Past the knee the output saturation rises strictly to 1, from above 0.8.
                        knee = true;
                        ASSERT_GT(output, 0.8) << h << "," << i;
                        ASSERT_LT(d * e[1] * e[2], 1.0);
                    }
                }
                // Without this a hue that followed the uncompressed formula up to column 28 would
                // pass.
                EXPECT_TRUE(knee) << h;
            }
        }
}

struct KneeCase
{
    const CR2_camera_profile *profile;
    int map;
    // The two counts cover columns 1 to 29 of the 90 hues, so they add up to 2610 in each case,
    // such as 1330 + 1280.
    int uncompressed, compressed;
    // Smallest and greatest column, over the hues, at which compression begins.
    int earliest, latest;
};

TEST(HueSatMaps, CompressedEntriesPerMap)
{
    const KneeCase cases[] = {
        {&R8, 1, 1330, 1280, 14, 18}, {&R8, 2, 1306, 1304, 14, 18}, {&R10, 1, 1124, 1486, 11, 17},
        {&R10, 2, 1170, 1440, 12, 16}, {&R, 1, 1187, 1423, 12, 18},  {&R, 2, 1255, 1355, 14, 16},
    };
    for (const KneeCase &c : cases) {
        SCOPED_TRACE(c.profile->model.toStdString() + " map " + std::to_string(c.map));
        const double *m = map(*c.profile, c.map);
        const double d = mapWeight(*c.profile, c.map);
        int uncompressed = 0, compressed = 0, earliest = 30, latest = 0;
        for (int h = 0; h < 90; ++h) {
            // 30 is one past the last column and means that no compressed entry has been seen yet.
            // Testing it below makes every column after the first compressed one count as
            // compressed, even if its product should come close to 1 again.
            int first = 30;
            for (int i = 1; i < 30; ++i) {
                const double *e = mapEntry(m, h, i);
                if (std::fabs(d * e[1] * e[2] - 1.0) < 2e-6 && first == 30) {
                    ++uncompressed;
                } else {
                    ++compressed;
                    first = std::min(first, i);
                }
            }
            earliest = std::min(earliest, first);
            latest = std::max(latest, first);
        }
        EXPECT_EQ(uncompressed, c.uncompressed);
        EXPECT_EQ(compressed, c.compressed);
        EXPECT_EQ(earliest, c.earliest);
        EXPECT_EQ(latest, c.latest);
    }
}

TEST(HueSatMaps, IdentityEntriesAndSharedMaps)
{
    for (const CR2_camera_profile *p : allProfiles())
        for (int which : {1, 2}) {
            const double *m = map(*p, which);
            // Entries are coded as hue * 100 + column, so 3000 is hue 30 at column 0. The hue
            // curve is zero from 90 to 180 degrees, which holds divisions 23 to 45, and from 270
            // to 315, which holds 68 to 78: 23 + 11 = 34 entries.
            std::vector<int> identities;
            for (int h = 0; h < 90; ++h)
                for (int i = 0; i < 30; ++i) {
                    const double *e = mapEntry(m, h, i);
                    if (e[0] == 0.0 && e[1] == 1.0 && e[2] == 1.0)
                        identities.push_back(h * 100 + i);
                }
            // Only zero-saturation entries of hues whose shift is zero; the construction has 34 of
            // them, on the two flat stretches of the hue curve.
            EXPECT_EQ(identities.size(), 34u) << p->model.toStdString() << which;
            for (int at : {3000, 4500, 7500})
                EXPECT_NE(std::find(identities.begin(), identities.end(), at), identities.end());
            for (int at : identities) {
                EXPECT_EQ(at % 100, 0);
                // Ties the stored data to the library's own hue function, which has to return an
                // exact zero for these divisions.
                EXPECT_EQ(hueSatHueShift(at / 100), 0.0);
            }
        }
    // sizeof covers the whole map only while the member is an array; with a pointer member the
    // comparisons below would look at a few bytes. They are bitwise, so even a difference in the
    // last digit counts.
    const size_t bytes = sizeof R5.hueSatDeltas1;
    EXPECT_EQ(std::memcmp(R5C.hueSatDeltas1, R5.hueSatDeltas1, bytes), 0);
    EXPECT_EQ(std::memcmp(R5C.hueSatDeltas2, R5.hueSatDeltas2, bytes), 0);
    EXPECT_EQ(std::memcmp(R8.hueSatDeltas1, R6MarkII.hueSatDeltas1, bytes), 0);
    EXPECT_EQ(std::memcmp(R8.hueSatDeltas2, R6MarkII.hueSatDeltas2, bytes), 0);
    EXPECT_NE(std::memcmp(R5MarkII.hueSatDeltas2, R5.hueSatDeltas2, bytes), 0);
    // Map 2 of the EOS R5 Mark II stays close to that of the EOS R5.
    for (int k = 0; k < 8100; k += 3) {
        // The three bounds are for hue shift, saturation scale and value scale. The last is tight:
        // the greatest value scales of the two maps, 1.6911765 and 1.671533, already differ by
        // 0.01964.
        EXPECT_NEAR(R5MarkII.hueSatDeltas2[k], R5.hueSatDeltas2[k], 8.6e-5);
        EXPECT_NEAR(R5MarkII.hueSatDeltas2[k + 1], R5.hueSatDeltas2[k + 1], 0.01715);
        EXPECT_NEAR(R5MarkII.hueSatDeltas2[k + 2], R5.hueSatDeltas2[k + 2], 0.01965);
    }
}

struct MapBounds
{
    const CR2_camera_profile *profile;
    int map;
    // The least hue stays above the curve's minimum of -2 because the minima at 45 and 225 degrees
    // fall between divisions. The nearest is division 56 at 224 degrees, where the curve gives -2
    // * 44 / 45 = -1.9556.
    double leastHue, greatestSat, greatestVal;
    int satH, valH; // hue division of the greatest saturation scale (at i = 1) and value scale (at i = 29)
};

TEST(HueSatMaps, Bounds)
{
    const MapBounds cases[] = {
        {&R5, 1, -1.9556261, 1.6343575, 1.4605263, 15, 60},
        {&R5MarkII, 2, -1.9555689, 1.8152242, 1.671533, 75, 30},
        {&R5, 2, -1.9556118, 1.828962, 1.6911765, 75, 30},
        {&R8, 1, -1.95556890964508, 1.85279905796051, 1.66417920589447, 15, 60},
        {&R8, 2, -1.95559751987457, 1.91141521930695, 1.74615395069122, 75, 30},
        {&R10, 1, -1.95559751987457, 2.32371997833252, 2.177570104599, 15, 60},
        {&R10, 2, -1.95556890964508, 2.18703150749207, 1.87610614299774, 75, 30},
        {&R, 1, -1.95559751987457, 2.18439507484436, 2.0789475440979, 15, 60},
        {&R, 2, -1.95556890964508, 1.99340128898621, 1.68548393249512, 45, 0},
        {&R5DMarkIV, 1, -1.9556, 2.6431, 2.4787, 15, 60},
    };
    for (const MapBounds &c : cases) {
        SCOPED_TRACE(c.profile->model.toStdString() + " map " + std::to_string(c.map));
        const double *m = map(*c.profile, c.map);
        double leastHue = 9, greatestHue = -9, greatestSat = 0, greatestVal = 0;
        int satAt = -1, valAt = -1;
        for (int h = 0; h < 90; ++h)
            for (int i = 0; i < 30; ++i) {
                const double *e = mapEntry(m, h, i);
                leastHue = std::min(leastHue, e[0]);
                greatestHue = std::max(greatestHue, e[0]);
                // The strict comparison keeps the first of equal maxima, so a tie is reported at
                // the lowest hue division.
                if (e[1] > greatestSat) {
                    greatestSat = e[1];
                    satAt = h * 100 + i;
                }
                if (e[2] > greatestVal) {
                    greatestVal = e[2];
                    valAt = h * 100 + i;
                }
            }
        EXPECT_NEAR(leastHue, c.leastHue, 1.9e-4);
        EXPECT_EQ(greatestHue, 2.0);
        EXPECT_NEAR(greatestSat, c.greatestSat, 5e-5);
        EXPECT_NEAR(greatestVal, c.greatestVal, 5e-5);
        EXPECT_EQ(satAt, c.satH * 100 + 1);
        EXPECT_EQ(valAt, c.valH * 100 + 29);
    }
}

// There is no field for the value scale, since the look table leaves it at 1.
struct LookSample
{
    int v, h, s;
    double hue, sat;
};

TEST(LookTable, StatedEntries)
{
    // Construction tolerance (0.03 degree, 0.0003 in the scale) plus the quoted rounding.
    const LookSample samples[] = {
        {0, 0, 0, 0.0, 1.0},           {0, 0, 1, 0.0, 0.878616},       {0, 1, 1, -0.008557, 0.874129},
        {0, 1, 7, -1.653615, 1.0},     {0, 30, 1, 0.0, 0.781999},      {1, 1, 0, -0.008557, 1.0},
        {3, 0, 2, 0.0, 0.989247},      {6, 0, 5, 0.0, 1.0},            {6, 0, 6, 0.0, 0.993408},
        {6, 13, 7, -0.476375, 1.0},    {7, 13, 7, 0.775352, 1.0},      {6, 25, 7, -0.476389, 1.0},
        {7, 25, 7, 0.0, 1.0},          {7, 1, 7, 0.0, 1.0},            {8, 1, 7, 0.734237, 1.0},
        {15, 2, 7, 18.484398, 1.0},    {15, 14, 7, 18.484398, 1.0},    {15, 34, 7, -18.484411, 1.0},
        {15, 35, 7, -11.537790, 1.0},  {0, 9, 3, 1.1961, 0.8661},      {0, 9, 7, 6.8680, 1.0},
        {1, 9, 0, 0.3163, 1.0},        {4, 9, 5, -4.0315, 0.9720},     {15, 3, 7, 18.2916, 1.0},
        {2, 0, 2, 0.0, 0.909402},      {1, 13, 7, -5.010953, 1.0},     {3, 15, 7, -2.762089, 1.0},
        {11, 14, 7, 12.860370, 1.0},   {15, 17, 7, 7.982612, 1.0},     {2, 13, 1, 0.200686, 0.874129},
        {15, 15, 1, 4.597321, 1.0},    {1, 6, 1, 0.0, 0.818176},       {1, 18, 3, 0.0, 0.856648},
        {1, 24, 5, 0.0, 0.879737},     {1, 30, 6, 0.0, 0.885912},      {0, 12, 4, 0.0, 0.901677},
    };
    for (const CR2_camera_profile *p : allProfiles())
        for (const LookSample &c : samples) {
            const double *e = lookEntry(p->lookTable, c.v, c.h, c.s);
            SCOPED_TRACE(p->model.toStdString() + " (" + std::to_string(c.v) + ", " + std::to_string(c.h) + ", "
                         + std::to_string(c.s) + ")");
            EXPECT_NEAR(e[0], c.hue, 0.03 + 5e-5);
            // The sample of (2, 13, 1) stands for the row's saturation scale at red-yellow's k = 1.
            if (c.v == 2 && c.h == 13)
                continue;
            EXPECT_NEAR(e[1], c.sat, 0.0003 + 5e-5);
            EXPECT_EQ(e[2], 1.0);
        }
}

TEST(LookTable, SignsZerosAndCounts)
{
    // One record is enough here and in the next tests, because OneTableInEveryRecord compares the
    // others with it byte for byte.
    const double *t = R5.lookTable;
    // The first three counts split the 16 * 36 * 8 = 4608 entries by the sign of the hue shift:
    // 1361 + 1342 + 1905. The scale is below 1 for 29 pairs of row and column at each of 36 hues,
    // 1044 entries, which leaves 3564 at exactly 1.
    int zeros = 0, positive = 0, negative = 0, satOne = 0, identities = 0;
    int identitiesPerRow[16] = {};
    for (int v = 0; v < 16; ++v)
        for (int h = 0; h < 36; ++h)
            for (int s = 0; s < 8; ++s) {
                const double *e = lookEntry(t, v, h, s);
                zeros += e[0] == 0.0;
                positive += e[0] > 0.0;
                negative += e[0] < 0.0;
                satOne += e[1] == 1.0;
                ASSERT_EQ(e[2], 1.0);
                ASSERT_LE(e[1], 1.0);
                ASSERT_GE(e[1], 0.7817);
                ASSERT_LE(std::fabs(e[0]), 18.48445);
                if (e[0] == 0.0 && e[1] == 1.0) {
                    ++identities;
                    ++identitiesPerRow[v];
                }
            }
    EXPECT_EQ(zeros, 1361);
    EXPECT_EQ(positive, 1342);
    EXPECT_EQ(negative, 1905);
    EXPECT_EQ(satOne, 3564);
    EXPECT_EQ(identities, 1096);
    // The rows add up to the 1096 identities. Row 1 has 12: the six hues at multiples of 6, where
    // the shift is zero, at columns 0 and 7. Row 0 has 42, because its column 0 is neutral at all
    // 36 hues and column 7 adds six more.
    const int statedPerRow[16] = {42, 12, 22, 30, 55, 66, 76, 89, 88, 88, 88, 88, 88, 88, 88, 88};
    for (int v = 0; v < 16; ++v)
        EXPECT_EQ(identitiesPerRow[v], statedPerRow[v]) << v;
}

TEST(LookTable, SaturationScaleBelowOneExactlyInTheDarkPairs)
{
    // Whether the scale is below 1 depends on row and column but not on hue. The range of columns
    // shrinks as the row rises, and from row 7 on it is empty.
    auto darkPair = [](int v, int s) {
        if (v <= 2)
            return s >= 1 && s <= 6;
        if (v == 3)
            return s >= 2 && s <= 6;
        if (v == 4)
            return s >= 4 && s <= 6;
        if (v == 5)
            return s == 5 || s == 6;
        return v == 6 && s == 6;
    };
    for (int v = 0; v < 16; ++v)
        for (int h = 0; h < 36; ++h)
            for (int s = 0; s < 8; ++s) {
                const double *e = lookEntry(R.lookTable, v, h, s);
                // Comparing the two booleans checks both directions: a missing reduction fails as
                // well as an unexpected one.
                ASSERT_EQ(e[1] < 1.0, darkPair(v, s)) << v << "," << h << "," << s;
                // Red and green keep the same share, and the yellow sectors mirror each other.
                if (h <= 6) {
                    ASSERT_EQ(e[1], lookEntry(R.lookTable, v, 12 - h, s)[1]);
                }
                ASSERT_EQ(lookEntry(R.lookTable, v, 24, s)[1], lookEntry(R.lookTable, v, 33, s)[1]);
                // At a given hue and saturation the scale never falls from one row to the next.
                if (v > 0) {
                    ASSERT_GE(e[1], lookEntry(R.lookTable, v - 1, h, s)[1]);
                }
            }
}

TEST(LookTable, RowZeroColumnZeroAndSectorRules)
{
    const double *t = R10.lookTable;
    for (int h = 0; h < 36; ++h) {
        const double *first = lookEntry(t, 0, h, 0);
        EXPECT_EQ(first[0], 0.0);
        EXPECT_EQ(first[1], 1.0);
        // Column 0 is left out of the copy because it differs between the rows: at hue 1 it is
        // neutral in row 0, but in row 1 it carries the -0.008557 of column 1.
        for (int s = 1; s < 8; ++s)
            EXPECT_EQ(std::memcmp(lookEntry(t, 0, h, s), lookEntry(t, 1, h, s), 3 * sizeof(double)), 0);
        for (int v = 1; v < 16; ++v) {
            EXPECT_EQ(lookEntry(t, v, h, 0)[0], lookEntry(t, v, h, 1)[0]);
            EXPECT_EQ(lookEntry(t, v, h, 0)[1], 1.0);
        }
        for (int v = 0; v < 16; ++v)
            for (int s = 0; s < 8; ++s)
                if (h % 6 == 0) {
                    EXPECT_EQ(lookEntry(t, v, h, s)[0], 0.0);
                }
    }
    for (int v = 1; v < 16; ++v)
        for (int s = 1; s < 8; ++s)
            for (int k = 1; k <= 5; ++k) {
                // The 36 hues form six sectors of six divisions, and k is the position inside a
                // sector. Position 0 is left out because the shift is zero there. Sector 2 serves
                // as the reference: for k = 2, hue 14 at row 15 and column 7 has 18.4844, and its
                // mirror in sector 5, hue 36 - 2 = 34, has -18.4844.
                const double green = lookEntry(t, v, 12 + k, s)[0];
                // Sectors 1, 3 and 5 mirror sector 2; sector 4 keeps only its negative shifts.
                for (int j : {1, 3, 5})
                    EXPECT_NEAR(lookEntry(t, v, 6 * j + 6 - k, s)[0], -green, 1e-4);
                // At column 7 and k = 1, row 6 keeps the negative shift of about -0.4764, while in
                // row 7 sector 2 has turned to 0.775 and this sector stays at zero.
                const double blue = lookEntry(t, v, 24 + k, s)[0];
                EXPECT_LE(blue, 0.0);
                EXPECT_EQ(blue, green > 0.0 ? 0.0 : green);
                // Sector 0 turns at the turning index and then has the sign of sector 2.
                const double red = lookEntry(t, v, k, s)[0];
                // The turning row is an exact zero in sector 0 even where sector 2 is not zero, so
                // it needs its own branch. For s = 7 and k = 1 the row is 7, with a negative shift
                // in row 6 and 0.734 in row 8.
                const int z = lookTableTurningIndex(s, k);
                if (v == z)
                    EXPECT_EQ(red, 0.0);
                else
                    EXPECT_EQ(red > 0.0, green > 0.0) << v << "," << s << "," << k;
                // In the brightest row the two sectors meet, as hues 2 and 14 do at 18.484398 in
                // column 7.
                if (v == 15) {
                    EXPECT_NEAR(red, green, 3e-5);
                }
            }
}

TEST(LookTable, TurningIndices)
{
    // Rows are saturation columns 1 to 7 and columns are sector positions 1 to 5, hence the - 1 on
    // both indices below.
    const int stated[7][5] = {{2, 2, 2, 2, 2}, {3, 2, 2, 2, 2}, {3, 3, 3, 3, 2}, {3, 3, 3, 3, 3},
                              {4, 3, 3, 3, 3}, {4, 4, 4, 3, 3}, {7, 5, 4, 4, 3}};
    for (int s = 1; s <= 7; ++s)
        for (int k = 1; k <= 5; ++k)
            EXPECT_EQ(lookTableTurningIndex(s, k), stated[s - 1][k - 1]) << s << "," << k;
    // Saturation columns outside 1 to 7 give 16, one past the last value row, so no row of the
    // table compares equal to it.
    EXPECT_EQ(lookTableTurningIndex(0, 1), 16);
    EXPECT_EQ(lookTableTurningIndex(8, 1), 16);
}

TEST(LookTable, OneTableInEveryRecord)
{
    // The hue/saturation maps differ between cameras but the look table must not, so a change to
    // it has to be made in every record at once.
    for (const CR2_camera_profile *p : allProfiles())
        EXPECT_EQ(std::memcmp(p->lookTable, R5.lookTable, sizeof R5.lookTable), 0) << p->model.toStdString();
}

} // namespace
