#pragma once

#include "crx_header.h"

#include <cstddef>
#include <cstdint>

namespace korvel::crx {

// Decodes one lossless CRX sample into a CFA raw image of h.width x h.height samples with `pitch`
// samples per row: its records, read and checked already (readSampleLayout), and its coded planes
// in source, each plane read piece by piece as it is decoded. Tiles and planes are decoded on up
// to `threads` threads (0: one per processor). Nothing is decoded unless the header checks pass;
// on Corrupt the image may hold part of the frame.
// Why, when given, says which check failed (for the planes, the first that failed).
CrxStatus decodeFrame(const ImageHeader &h, const SampleLayout &layout, ByteSource &source,
                      uint16_t *raw, size_t pitch, unsigned threads = 0, Refusal *why = nullptr);

} // namespace korvel::crx
