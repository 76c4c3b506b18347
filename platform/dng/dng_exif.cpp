/*
 * Turns an exposure time into the rational fields EXIF stores, and finds or replaces entries in a
 * tag-sorted list. SetExposureTime snaps the time if asked, picks a fraction, then derives the
 * shutter speed from that fraction. SetExifEntry keeps the order its own binary search relies on.
 */
#include "dng_exif.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Shutter speeds in whole, half and third stops as cameras display them.
const double kStandardSpeeds[] = {
    1.0 / 32000, 1.0 / 25600, 1.0 / 20000, 1.0 / 16000, 1.0 / 12800, 1.0 / 10000, 1.0 / 8000, 1.0 / 6400,
    1.0 / 6000, 1.0 / 5000, 1.0 / 4000, 1.0 / 3200, 1.0 / 3000, 1.0 / 2500, 1.0 / 2000, 1.0 / 1600,
    1.0 / 1500, 1.0 / 1250, 1.0 / 1000, 1.0 / 800, 1.0 / 750, 1.0 / 640, 1.0 / 500, 1.0 / 400,
    1.0 / 350, 1.0 / 320, 1.0 / 250, 1.0 / 200, 1.0 / 180, 1.0 / 160, 1.0 / 125, 1.0 / 100,
    1.0 / 90, 1.0 / 80, 1.0 / 60, 1.0 / 50, 1.0 / 45, 1.0 / 40, 1.0 / 30, 1.0 / 25,
    1.0 / 20, 1.0 / 15, 1.0 / 13, 1.0 / 10, 1.0 / 8, 1.0 / 6, 1.0 / 5, 1.0 / 4,
    0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 1, 1.3, 1.5, 1.6, 2, 2.5, 3, 3.2, 4, 5, 6, 8, 10, 13, 15, 20, 25, 30};

} // namespace

double dng_exif::SnapExposureTime(double seconds)
{
    // The negated comparison also catches NaN.
    if (!(seconds > 0.0) || !std::isfinite(seconds))
        return seconds;
    for (double speed : kStandardSpeeds)
        if (std::fabs(seconds / speed - 1.0) < 0.02)
            return speed;
    // 0.3333 is near no listed speed, but its inverse 3.0003 rounds to 3, giving 1/3.
    if (seconds < 1.0) {
        const double inverse = 1.0 / seconds;
        const double whole = std::round(inverse);
        if (whole >= 1.0 && std::fabs(inverse / whole - 1.0) < 0.01)
            return 1.0 / whole;
    }
    return seconds;
}

void dng_exif::SetExposureTime(double seconds, bool snap)
{
    fExposureTime.Clear();
    fShutterSpeedValue.Clear();
    // The upper bound keeps seconds * 10 within uint32_t below.
    if (!(seconds > 0.0) || !std::isfinite(seconds) || seconds > 100000.0)
        return;
    if (snap)
        seconds = SnapExposureTime(seconds);
    if (seconds < 1.0) {
        const double inverse = 1.0 / seconds;
        const double whole = std::round(inverse);
        if (whole <= 4294967295.0 && std::fabs(inverse - whole) < 1e-6 * inverse) {
            fExposureTime = dng_urational(1, uint32_t(whole));
        } else {
            // Not a unit fraction: unsnapped 0.3 becomes 300000/1000000, reduced to 3/10.
            uint32_t n = uint32_t(std::llround(seconds * 1000000.0));
            uint32_t d = 1000000;
            // A zero exposure would have no finite logarithm below.
            if (n == 0)
                n = 1;
            const uint32_t g = std::gcd(n, d);
            fExposureTime = dng_urational(n / g, d / g);
        }
    } else if (std::fabs(seconds - std::round(seconds)) < 1e-9) {
        fExposureTime = dng_urational(uint32_t(std::round(seconds)), 1);
    } else {
        fExposureTime = dng_urational(uint32_t(std::llround(seconds * 10.0)), 10);
    }
    // Taken from the stored fraction, so both fields agree after rounding: 1/8 s gives 3, 2 s
    // gives -1.
    fShutterSpeedValue.Set_real64(-std::log2(fExposureTime.As_real64()), 1000000);
}

// The pointer is into the vector, so an insertion by SetExifEntry can invalidate it.
const dng_tiff_entry *dng_exif::FindExifEntry(uint16_t tag) const
{
    for (const auto &e : fExifEntries)
        if (e.tag == tag)
            return &e;
    return nullptr;
}

void dng_exif::SetExifEntry(dng_tiff_entry entry)
{
    auto it = std::lower_bound(fExifEntries.begin(), fExifEntries.end(), entry.tag,
                               [](const dng_tiff_entry &e, uint16_t tag) { return e.tag < tag; });
    // An equal tag is overwritten, so no duplicate is added.
    if (it != fExifEntries.end() && it->tag == entry.tag)
        *it = std::move(entry);
    else
        fExifEntries.insert(it, std::move(entry));
}
