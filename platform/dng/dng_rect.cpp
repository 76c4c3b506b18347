/*
 * Builds rectangles and measures their sides, throwing when a side does not fit a signed 32-bit
 * number.
 */
#include "dng_rect.h"

#include "dng_exception.h"

namespace {

bool differenceFits(int32_t high, int32_t low)
{
    // Widened first, since INT32_MAX - INT32_MIN would overflow in 32 bits.
    const int64_t d = int64_t(high) - int64_t(low);
    return d >= INT32_MIN && d <= INT32_MAX;
}

uint32_t extent(int32_t low, int32_t high)
{
    if (high < low)
        return 0;
    // The edges are public fields and can change after the constructor checked them, so the
    // difference is checked again.
    if (!differenceFits(high, low))
        ThrowProgramError("Overflow computing rectangle width");
    return uint32_t(int64_t(high) - int64_t(low));
}

} // namespace

dng_rect::dng_rect(int32_t top, int32_t left, int32_t bottom, int32_t right)
    : t(top), l(left), b(bottom), r(right)
{
    if (!differenceFits(r, l) || !differenceFits(b, t))
        ThrowProgramError("Overflow in dng_rect constructor");
}

dng_rect::dng_rect(uint32_t height, uint32_t width)
{
    // Top and left stay 0, so the size becomes the bottom right corner and must fit int32_t.
    if (height > uint32_t(INT32_MAX) || width > uint32_t(INT32_MAX))
        ThrowProgramError("Overflow in dng_rect constructor");
    b = int32_t(height);
    r = int32_t(width);
}

uint32_t dng_rect::W() const
{
    return extent(l, r);
}

uint32_t dng_rect::H() const
{
    return extent(t, b);
}
