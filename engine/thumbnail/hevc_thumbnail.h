#pragma once

#include "engine/hevc_image.h"

#include <cstdint>

class HevcDecoder;

// The largest HEVC thumbnail decoded, in luma samples: twice a 1620 x 1080 preview, forty times
// a camera's 320 x 320 HEVC thumbnail.
constexpr uint64_t kMaxHevcThumbnailSamples = uint64_t(1) << 22;

// Hands every 4-byte-length-prefixed NAL unit of the buffer to the decoder; false when a
// length field or unit runs past the end, or at a sequence parameter set that cannot be read
// or declares a picture of more than kMaxHevcThumbnailSamples (the units before it stay pushed).
bool pushNalUnits(HevcDecoder &decoder, const uint8_t *data, uint32_t length);

// Decodes a thumbnail box stream ("hvcC", "IMGD", optional "colr") into `image`, a new
// HevcImage. depthLimit 8 or less gives 8-bit samples; above 8, 16-bit samples for a deep
// picture. cropRows are then taken off the bottom by lowering `height` (pixels keeps them).
bool decodeHevcThumbnail(HevcDecoder &decoder, const uint8_t *data, uint32_t length, int32_t depthLimit,
                         int32_t cropRows, bool alpha, HevcImage &image);
