#pragma once

#include <cstdint>
#include <vector>

// A decoded thumbnail picture on its way from the HEVC decoder to the preview JPEG encoder.
struct HevcImage
{
    uint32_t pixelFormat = 0;  // bits per sample x 8 + channels: 67, 68, 131, 132
    int32_t width = 0;
    int32_t height = 0;        // rows to use; may be fewer than pixels holds
    std::vector<uint8_t> pixels; // packed rows, top first; 16-bit samples little-endian
    int32_t colourKind = 0;    // 0 none, 1 H.273 code points (nclx), 2 ICC profile
    uint16_t colourPrimaries = 0;
    uint16_t transferCharacteristics = 0;
    uint16_t matrixCoefficients = 0;
    bool fullRange = true;
    std::vector<uint8_t> iccProfile;
};

enum HevcPixelFormat : uint32_t {
    HevcRgb8 = 8 * 8 + 3,
    HevcRgba8 = 8 * 8 + 4,
    HevcRgb16 = 16 * 8 + 3,
    HevcRgba16 = 16 * 8 + 4,
};
