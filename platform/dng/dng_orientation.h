#pragma once

#include <cstdint>

// Orientation of the image as stored, by its TIFF/EXIF Orientation code.
class dng_orientation
{
public:
    dng_orientation() = default;

    static dng_orientation Normal() { return dng_orientation(1); }
    static dng_orientation Rotate90CW() { return dng_orientation(6); }
    static dng_orientation Rotate180() { return dng_orientation(3); }
    static dng_orientation Rotate90CCW() { return dng_orientation(8); }
    // Any of the eight TIFF codes; anything else gives Normal.
    static dng_orientation FromTIFF(uint32_t code);

    uint32_t GetTIFF() const { return fTiff; }
    bool operator==(const dng_orientation &o) const { return fTiff == o.fTiff; }
    bool operator!=(const dng_orientation &o) const { return fTiff != o.fTiff; }

private:
    explicit dng_orientation(uint32_t tiff) : fTiff(tiff) {}
    uint32_t fTiff = 1;
};

inline dng_orientation dng_orientation::FromTIFF(uint32_t code)
{
    return (code >= 1 && code <= 8) ? dng_orientation(code) : Normal();
}
