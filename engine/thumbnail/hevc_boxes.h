#pragma once

#include "engine/hevc_image.h"

#include <cstdint>
#include <vector>

// One box of a thumbnail's box stream. The payload points into the caller's bytes.
struct HevcBox
{
    uint32_t boxSize = 0;
    uint32_t boxType = 0;
    uint32_t payloadSize = 0;
    const uint8_t *payload = nullptr;
};

constexpr uint32_t fourCc(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// The boxes in stream order, up to the first malformed or overlong one.
std::vector<HevcBox> parseBoxes(const uint8_t *data, uint32_t length);
// Index of the first box of `type`, or -1.
int32_t findBox(const std::vector<HevcBox> &boxes, uint32_t type);
// Resets the image's colour fields, then fills them from a "colr" payload.
void parseColourBox(HevcImage &image, const uint8_t *payload, uint32_t payloadSize);
// The parameter sets of an "hvcC" payload, each behind a 4-byte big-endian length;
// empty on any fault.
std::vector<uint8_t> hvcCToNalStream(const uint8_t *payload, uint32_t payloadSize);
