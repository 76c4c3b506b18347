/*
 * Turns real numbers into rationals over a denominator the caller picks, with the numerator
 * rounded and clamped to the range of its integer type.
 */
#include "dng_rational.h"

#include <cmath>
#include <limits>

void dng_urational::Set_real64(double x, uint32_t denominator)
{
    d = denominator;
    const double v = x * double(denominator) + 0.5;
    // Written as a negated test so that NaN, which fails every ordered comparison, also gives 0
    // instead of reaching the cast.
    if (!(v > 0.0))
        n = 0;
    else if (v >= double(std::numeric_limits<uint32_t>::max()))
        n = std::numeric_limits<uint32_t>::max();
    else
        n = uint32_t(v);
}

void dng_srational::Set_real64(double x, int32_t denominator)
{
    d = denominator;
    const double scaled = x * double(denominator);
    // The cast below truncates toward zero, so the half takes the value's sign: -2.5 becomes -3.0
    // and gives -3.
    const double v = scaled > 0.0 ? scaled + 0.5 : scaled - 0.5;
    if (std::isnan(v))
        n = 0;
    else if (v >= double(std::numeric_limits<int32_t>::max()))
        n = std::numeric_limits<int32_t>::max();
    else if (v <= double(std::numeric_limits<int32_t>::min()))
        n = std::numeric_limits<int32_t>::min();
    else
        n = int32_t(v);
}
