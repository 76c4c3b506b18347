#pragma once

#include <cstdint>

// Unsigned rational as stored in a TIFF RATIONAL; kept as set (60/100 stays 60/100).
class dng_urational
{
public:
    uint32_t n = 0;
    uint32_t d = 0;

    dng_urational() = default;
    dng_urational(uint32_t num, uint32_t den) : n(num), d(den) {}

    bool IsValid() const { return d != 0; }
    void Clear() { n = d = 0; }
    // Numerator = trunc(x * denominator + 0.5), never below 0.
    void Set_real64(double x, uint32_t denominator);
    double As_real64() const { return d ? double(n) / double(d) : 0.0; }
    bool operator==(const dng_urational &o) const { return n == o.n && d == o.d; }
    bool operator!=(const dng_urational &o) const { return !(*this == o); }
};

// Signed rational (TIFF SRATIONAL).
class dng_srational
{
public:
    int32_t n = 0;
    int32_t d = 0;

    dng_srational() = default;
    dng_srational(int32_t num, int32_t den) : n(num), d(den) {}

    bool IsValid() const { return d != 0; }
    void Clear() { n = d = 0; }
    // Numerator = x * denominator rounded to nearest, halves away from zero.
    void Set_real64(double x, int32_t denominator);
    double As_real64() const { return d ? double(n) / double(d) : 0.0; }
    bool operator==(const dng_srational &o) const { return n == o.n && d == o.d; }
    bool operator!=(const dng_srational &o) const { return !(*this == o); }
};
