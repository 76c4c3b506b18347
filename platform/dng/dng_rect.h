#pragma once

#include <cstdint>

class dng_point
{
public:
    int32_t v = 0;
    int32_t h = 0;

    dng_point() = default;
    dng_point(int32_t vv, int32_t hh) : v(vv), h(hh) {}
};

// Rectangle with exclusive bottom and right edges.
class dng_rect
{
public:
    int32_t t = 0;
    int32_t l = 0;
    int32_t b = 0;
    int32_t r = 0;

    dng_rect() = default;
    // Throws when the width or height does not fit 32 bits.
    dng_rect(int32_t top, int32_t left, int32_t bottom, int32_t right);
    // A rectangle from 0, 0 with the given size.
    dng_rect(uint32_t height, uint32_t width);

    bool IsEmpty() const { return t >= b || l >= r; }
    bool NotEmpty() const { return !IsEmpty(); }
    // 0 when right < left; throws when the difference overflows 32 bits.
    uint32_t W() const;
    uint32_t H() const;
    bool operator==(const dng_rect &o) const { return t == o.t && l == o.l && b == o.b && r == o.r; }
    bool operator!=(const dng_rect &o) const { return !(*this == o); }
};
