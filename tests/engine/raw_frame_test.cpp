/*
 * Checks the routines that copy raw rows, subtract black levels and count levels into a histogram,
 * on synthetic frames whose results are worked out by hand or by a plain loop. A Frame owns the
 * samples and hands out a RawPlane pointing into them, while rggb tells the copy which of four
 * black levels a sample takes. Several buffers and histograms start out non-zero, so that an
 * unwritten sample or an uncleared counter shows up. The level queries run on both counted and
 * hand-set histograms.
 */
#include "engine/raw_frame.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// A frame with a pitch wider than its rows, so row addressing is exercised.
struct Frame
{
    // Members are initialised in declaration order, so stride must stay declared before samples,
    // whose size is computed from it.
    Frame(int w, int h, int padding = 3) : width(w), height(h), stride(w + padding), samples(size_t(stride) * h, 0xEEEE) {}
    uint16_t &at(int r, int c) { return samples[size_t(r) * stride + c]; }
    // The pitch is in bytes, two per sample: a width of 6 with 3 of padding gives 18. The plane
    // points into samples, so it must not outlive the Frame.
    RawPlane plane() const { return RawPlane{samples.data(), size_t(stride) * 2, width, height}; }
    int width, height, stride;
    std::vector<uint16_t> samples;
};

// Even rows give 0 and 1, odd rows 2 and 3; row 1, column 0 takes black[2].
int rggb(int r, int c) { return ((r & 1) << 1) | (c & 1); }

TEST(RawFrame, CopyKeepsEveryValueWithoutSubtraction)
{
    Frame f(6, 4);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c)
            f.at(r, c) = uint16_t(r * 1000 + c);
    std::vector<uint16_t> out(8 * 4, 0);
    const int32_t black[4] = {100, 200, 300, 400};
    // The destination step of 8 counts samples, not bytes. The levels are non-zero so that using
    // them despite the false flag would show.
    copyRawRows(f.plane(), out.data(), 8, false, black, rggb);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 6; ++c)
            EXPECT_EQ(out[size_t(r) * 8 + c], r * 1000 + c);
        EXPECT_EQ(out[size_t(r) * 8 + 6], 0) << "row step respected";
    }
}

TEST(RawFrame, SubtractionUsesEachColumnsColourAndClampsAtZero)
{
    Frame f(4, 2);
    const uint16_t values[2][4] = {{2048, 2047, 2049, 5000}, {1000, 3000, 0, 65535}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            f.at(r, c) = values[r][c];
    std::vector<uint16_t> out(8, 1);
    const int32_t black[4] = {2048, 2000, 1001, 70000}; // the last one taken as 16 bits: 4464
    copyRawRows(f.plane(), out.data(), 4, true, black, rggb);
    // Row 0 alternates between 2048 and 2000, so 2047 in column 1 leaves 47. Row 1 alternates
    // between 1001 and 4464, so 1000 and 3000 both clamp to 0.
    const uint16_t expected[8] = {0, 47, 1, 3000, 0, 0, 0, uint16_t(65535 - 4464)};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[size_t(i)], expected[i]) << i;
}

// Frames tall enough to be worked in bands on several threads give what one pass gives.
TEST(RawFrame, BandedWorkMatchesARowByRowReference)
{
    Frame f(70, 1001);
    uint32_t x = 12345;
    for (uint16_t &v : f.samples)
        v = uint16_t((x = x * 1103515245u + 12345u) >> 15);
    const int32_t black[4] = {3000, 100, 5000, 60000};
    std::vector<uint16_t> out(size_t(70) * 1001, 0);
    copyRawRows(f.plane(), out.data(), 70, true, black, rggb);
    std::vector<int32_t> expectedHist(kHistogramSize, 0);
    for (int r = 0; r < 1001; ++r)
        for (int c = 0; c < 70; ++c) {
            const int b = uint16_t(black[rggb(r, c & 1)]);
            ASSERT_EQ(out[size_t(r) * 70 + c], std::max(int(f.at(r, c)) - b, 0)) << r << "," << c;
            // The visible area set below: rows 5 to 994 and columns 2 to 69. Levels too high for
            // the histogram go to its last counter.
            if (r >= 5 && r < 995 && c >= 2)
                ++expectedHist[std::min<int>(f.at(r, c), kHistogramSize - 1)];
        }
    RawGeometry g;
    g.topMargin = 5;
    g.leftMargin = 2;
    g.visibleWidth = 68;
    g.visibleHeight = 990;
    // Starts at 7 to show that counting clears old contents instead of adding to them.
    std::vector<int32_t> hist(kHistogramSize, 7);
    countVisibleLevels(f.plane(), g, hist.data());
    EXPECT_EQ(hist, expectedHist);
}

// The plane's own rows as the destination: levels subtracted in bands in place, as a copy would
// give them, the padding between rows untouched; a plain "copy" changes nothing.
TEST(RawFrame, InPlaceWorkMatchesTheCopyAndKeepsThePadding)
{
    Frame f(70, 1001, 5);
    uint32_t x = 777;
    for (uint16_t &v : f.samples)
        v = uint16_t((x = x * 1103515245u + 12345u) >> 15);
    const Frame original = f;
    const int32_t black[4] = {3000, 100, 5000, 60000};
    std::vector<uint16_t> copied(size_t(70) * 1001, 0);
    // The reference copy has to be taken before the in-place run overwrites its source.
    copyRawRows(f.plane(), copied.data(), 70, true, black, rggb);

    copyRawRows(f.plane(), f.samples.data(), f.stride, false, black, rggb);
    EXPECT_EQ(f.samples, original.samples);

    copyRawRows(f.plane(), f.samples.data(), f.stride, true, black, rggb);
    for (int r = 0; r < 1001; ++r) {
        for (int c = 0; c < 70; ++c)
            ASSERT_EQ(f.at(r, c), copied[size_t(r) * 70 + c]) << r << "," << c;
        for (int c = 70; c < f.stride; ++c)
            ASSERT_EQ(f.at(r, c), original.samples[size_t(r) * f.stride + c]) << "padding " << r << "," << c;
    }
}

TEST(RawFrame, CountsOnlyTheVisibleAreaClippedToTheFrame)
{
    Frame f(10, 8);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 10; ++c)
            f.at(r, c) = 7; // margins
    RawGeometry g;
    g.rawWidth = 10;
    g.rawHeight = 8;
    g.topMargin = 2;
    g.leftMargin = 3;
    g.visibleWidth = 20; // runs past the frame
    g.visibleHeight = 4;
    for (int r = 2; r < 6; ++r)
        for (int c = 3; c < 10; ++c)
            f.at(r, c) = 16383;
    f.at(2, 3) = 16400;  // past the counters
    f.at(2, 4) = 65535;
    std::vector<int32_t> hist(kHistogramSize + 1, 99);
    countVisibleLevels(f.plane(), g, hist.data());
    EXPECT_EQ(hist[7], 0);
    // Columns 3 to 9 of four rows are 28 samples, less the two set higher, which share the last
    // counter.
    EXPECT_EQ(hist[16383], 4 * 7 - 2);
    EXPECT_EQ(hist[kHistogramSize - 1], 2);
    EXPECT_EQ(hist[kHistogramSize], 99) << "nothing written past the counters";
    EXPECT_EQ(countLevelsAtOrAbove(hist.data(), 16383), 26);

    // An empty area still clears the histogram, and the search then returns its lower bound.
    g.visibleWidth = 0;
    countVisibleLevels(f.plane(), g, hist.data());
    EXPECT_EQ(countLevelsAtOrAbove(hist.data(), 0), 0);
    EXPECT_EQ(findLevelAbove(hist.data(), 500, 4096), 4096);
}

TEST(RawFrame, LevelQueries)
{
    std::vector<int32_t> hist(kHistogramSize, 0);
    hist[16399] = 10000; // never counted by either query
    EXPECT_EQ(countLevelsAtOrAbove(hist.data(), 16384), 0);
    hist[16383] = 500;
    EXPECT_EQ(countLevelsAtOrAbove(hist.data(), 16383), 500);
    // The sum from the top must exceed 500, not just reach it, so the bound 4096 comes back; one
    // more sample makes it 16383.
    EXPECT_EQ(findLevelAbove(hist.data(), 500, 4096), 4096);
    hist[16383] = 501;
    EXPECT_EQ(findLevelAbove(hist.data(), 500, 4096), 16383);
    EXPECT_EQ(findLevelAbove(hist.data(), 500, 16384), 16384);
    EXPECT_EQ(findLevelAbove(hist.data(), 500, 20000), 20000);

    hist[16383] = 0;
    hist[12000] = 300;
    hist[11000] = 201;
    // 300 at 12000 is too few; adding 201 at 11000 makes 501. With the bound at 11500 the second
    // group is out of reach.
    EXPECT_EQ(findLevelAbove(hist.data(), 500, 4096), 11000);
    EXPECT_EQ(findLevelAbove(hist.data(), 500, 11500), 11500);
    EXPECT_EQ(countLevelsAtOrAbove(hist.data(), 11000), 501);
    hist[5000] = 499;
    EXPECT_EQ(countLevelsAtOrAbove(hist.data(), 4096), 1000);
}

} // namespace
