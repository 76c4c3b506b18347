// DNG #2's record of a job with the halving option: exactly half the source's exposure time.

#include "engine/source_exif.h"

#include "dng_exif.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(HalveExposureTime, ExactlyHalfAsAReducedRational)
{
    struct Case
    {
        uint32_t n, d;       // the source's exposure time
        uint32_t halfN, halfD;
    };
    const Case cases[] = {
        {1, 8000, 1, 16000}, {1, 4000, 1, 8000}, {1, 250, 1, 500}, {1, 125, 1, 250}, {1, 100, 1, 200},
        {1, 60, 1, 120},     {1, 30, 1, 60},     {1, 3, 1, 6},     {3, 10, 3, 20},   {4, 10, 1, 5},
        {6, 10, 3, 10},      {10, 1250, 1, 250}, {1, 1, 1, 2},     {13, 10, 13, 20}, {2, 1, 1, 1},
        {25, 10, 5, 4},      {5, 2, 5, 4},       {4, 1, 2, 1},     {15, 1, 15, 2},   {25, 1, 25, 2},
        {30, 1, 15, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.d));
        dng_exif exif;
        exif.fExposureTime = dng_urational(c.n, c.d);
        halveExposureTime(&exif, true);
        EXPECT_EQ(exif.fExposureTime.n, c.halfN);
        EXPECT_EQ(exif.fExposureTime.d, c.halfD);
        // APEX: one stop more than the source's time gives.
        EXPECT_NEAR(exif.fShutterSpeedValue.As_real64(), std::log2(double(c.d) / c.n) + 1.0, 1e-6);
    }
}

TEST(HalveExposureTime, NoTimeNoHalvingOrNoRecord)
{
    for (const dng_urational source : {dng_urational(0, 1), dng_urational(1, 0), dng_urational(0, 0)}) {
        dng_exif exif;
        exif.fExposureTime = source;
        exif.fShutterSpeedValue = dng_srational(7, 1);
        halveExposureTime(&exif, true);
        EXPECT_FALSE(exif.fExposureTime.IsValid()) << source.n << "/" << source.d;
        EXPECT_FALSE(exif.fShutterSpeedValue.IsValid()) << source.n << "/" << source.d;
    }
    dng_exif kept;
    kept.fExposureTime = dng_urational(25, 10);
    halveExposureTime(&kept, false);
    EXPECT_EQ(kept.fExposureTime, dng_urational(25, 10));
    halveExposureTime(nullptr, true);
}

} // namespace
