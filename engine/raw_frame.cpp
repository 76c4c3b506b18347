#include "engine/raw_frame.h"

#include <algorithm>
#include <cstring>

void copyRawRows(const RawPlane &plane, uint16_t *dst, ptrdiff_t dstRowStep, bool subtract,
                 const int32_t black[4], const std::function<int(int, int)> &colorAt)
{
    const size_t width = size_t(std::max(plane.width, 0));
    for (int32_t r = 0; r < plane.height; ++r) {
        const uint16_t *src = plane.row(r);
        uint16_t *out = dst + ptrdiff_t(r) * dstRowStep;
        if (!subtract) {
            std::memcpy(out, src, width * sizeof(uint16_t));
            continue;
        }
        const uint16_t b[2] = {uint16_t(black[colorAt(r, 0) & 3]), uint16_t(black[colorAt(r, 1) & 3])};
        for (size_t c = 0; c < width; ++c) {
            const uint16_t v = src[c];
            const uint16_t level = b[c & 1];
            out[c] = v > level ? uint16_t(v - level) : 0;
        }
    }
}

void countVisibleLevels(const RawPlane &plane, const RawGeometry &geometry, int32_t *histogram)
{
    std::fill(histogram, histogram + kHistogramSize, 0);
    const int64_t rowEnd = std::min<int64_t>(int64_t(geometry.topMargin) + geometry.visibleHeight, plane.height);
    const int64_t colEnd = std::min<int64_t>(int64_t(geometry.leftMargin) + geometry.visibleWidth, plane.width);
    const int32_t rowBegin = std::max(geometry.topMargin, 0);
    const int32_t colBegin = std::max(geometry.leftMargin, 0);
    for (int64_t r = rowBegin; r < rowEnd; ++r) {
        const uint16_t *src = plane.row(int32_t(r));
        for (int64_t c = colBegin; c < colEnd; ++c)
            ++histogram[std::min<int>(src[c], kHistogramSize - 1)];
    }
}

int32_t countLevelsAtOrAbove(const int32_t *histogram, int32_t level)
{
    if (level > kHighestLevel)
        return 0;
    int32_t sum = 0;
    for (int32_t v = std::max(level, 0); v <= kHighestLevel; ++v)
        sum += histogram[v];
    return sum;
}

int32_t findLevelAbove(const int32_t *histogram, int32_t count, int32_t floor)
{
    if (floor > kHighestLevel)
        return floor;
    int64_t sum = 0;
    for (int32_t v = kHighestLevel; v >= std::max(floor, 0); --v) {
        sum += histogram[v];
        if (sum > count)
            return v;
    }
    return floor;
}
