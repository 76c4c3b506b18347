#pragma once

// CRX lossless encoder for test fixtures: writes the sample records and codes each plane with
// the rules of korvel/crx/crx_line_coder.h. Shares nothing else with the reader.

#include <cstdint>
#include <vector>

namespace fixture::crx {

struct FrameGeometry
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    int bits = 14;
    bool v2Records = false;
};

// Codes one plane of width x height samples (row-major, each below 2^bits), padded to 8 bytes.
std::vector<uint8_t> encodePlane(const uint16_t *samples, int width, int height, int bits);

// Bytes of the records at the start of a sample, before padding.
uint32_t sampleRecordBytes(const FrameGeometry &g);
// The CMP1 header size for this geometry: the record bytes rounded up to a multiple of 8.
uint32_t sampleHeaderSize(const FrameGeometry &g);

// Codes a CFA frame (row-major, width x height) into a whole sample: header records, zero
// padding to sampleHeaderSize(), then tile by tile the planes R, G1, G2, B of the 2 x 2 cells.
std::vector<uint8_t> encodeFrame(const FrameGeometry &g, const std::vector<uint16_t> &cfa);

} // namespace fixture::crx
