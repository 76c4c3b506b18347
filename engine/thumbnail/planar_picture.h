#pragma once

#include <cstdint>

struct de265_image;

// Read-only view of a decoded picture's three planes, as libde265's accessors report them.
// Samples are one byte at 8 bits per sample and one native-endian 16-bit word above.
struct PlanarPicture
{
    int chromaFormat = 0;        // 0 4:0:0, 1 4:2:0, 2 4:2:2, 3 4:4:4
    int bitsPerSample[3] = {0, 0, 0};
    int width = 0;               // of plane 0
    int height = 0;
    const uint8_t *plane[3] = {nullptr, nullptr, nullptr};
    int strideBytes[3] = {0, 0, 0};
};

// Chroma format and depths only; enough to choose a converter.
PlanarPicture pictureFormatOf(const de265_image *image);
// Everything, planes included.
PlanarPicture planarPictureOf(const de265_image *image);
