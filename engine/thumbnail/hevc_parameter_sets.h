#pragma once

#include <cstdint>

// NAL unit type of a sequence parameter set (H.265 table 7-1).
constexpr unsigned kHevcSpsNalType = 33;

// The type of an HEVC NAL unit from its 2-byte header; -1 when the unit is shorter than that.
int hevcNalType(const uint8_t *nal, uint32_t length);

// The luma picture size a sequence parameter set NAL unit (header included) declares:
// pic_width_in_luma_samples and pic_height_in_luma_samples. False when the unit is not an SPS
// or ends before those fields.
bool readSpsPictureSize(const uint8_t *nal, uint32_t length, uint32_t &width, uint32_t &height);
