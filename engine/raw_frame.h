#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Geometry of the raw frame last unpacked, as the raw library reports it.
struct RawGeometry
{
    int32_t rawWidth = 0;
    int32_t rawHeight = 0;
    int32_t topMargin = 0;
    int32_t leftMargin = 0;
    int32_t visibleWidth = 0;
    int32_t visibleHeight = 0;
    int32_t cropTop = 0;
    int32_t cropLeft = 0;
    int32_t cropWidth = 0;
    int32_t cropHeight = 0;
};

// A decoded raw plane: height rows of width samples, rows pitchBytes apart.
struct RawPlane
{
    const uint16_t *data = nullptr;
    size_t pitchBytes = 0;
    int32_t width = 0;
    int32_t height = 0;

    const uint16_t *row(int32_t r) const
    {
        return reinterpret_cast<const uint16_t *>(reinterpret_cast<const uint8_t *>(data) + size_t(r) * pitchBytes);
    }
};

constexpr int kHistogramSize = 16400;
constexpr int kHighestLevel = 16383;

// Copies every row of the plane, margins included, in bands on several threads, into rows dstRowStep samples apart.
// With subtract, even columns lose the black level of column 0's colour and odd columns that
// of column 1's colour, clamped at 0. colorAt(row, col) gives the CFA colour index 0..3.
// dst may be the plane's own memory, rows as far apart: the levels are then subtracted in place
// and a plain copy leaves the plane as it is.
void copyRawRows(const RawPlane &plane, uint16_t *dst, ptrdiff_t dstRowStep, bool subtract,
                 const int32_t black[4], const std::function<int(int, int)> &colorAt);

// Rows first to end of copyRawRows; rowBlack holds two levels per row, or is null for a plain copy.
void copyRawBand(const RawPlane &plane, uint16_t *dst, ptrdiff_t dstRowStep, const uint16_t *rowBlack,
                 int32_t first, int32_t end);

// Counts the visible area, clipped to the frame, into histogram (kHistogramSize counters,
// cleared first). Values past the last counter are counted in it.
void countVisibleLevels(const RawPlane &plane, const RawGeometry &geometry, int32_t *histogram);

// Pixels from level up to kHighestLevel; 0 for a level above it.
int32_t countLevelsAtOrAbove(const int32_t *histogram, int32_t level);

// The highest level from kHighestLevel down to floor with more than count pixels at or above
// it; floor when there is none or floor lies above kHighestLevel.
int32_t findLevelAbove(const int32_t *histogram, int32_t count, int32_t floor);

class Korvel;
// The geometry of the frame the reader last unpacked; a crop that cannot serve as the default
// crop is dropped (width 0) so that the visible area is used.
RawGeometry rawGeometryOf(const Korvel &reader);
