#pragma once

#include "crx_header.h"

#include <cstddef>
#include <cstdint>

namespace korvel::crx {

// Decodes one lossless plane (the size bytes at offset of source, read as decoding needs them)
// coded by the rules of crx_line_coder.h. Sample (x, y) goes to out[y * rowStep + x * colStep]. Corrupt when the data runs out, breaks the code rules, or ends
// before the last 8 bytes of `size` or with nonzero padding bits.
CrxStatus decodePlane(ByteSource &source, uint64_t offset, uint64_t size, int width, int height, int bits,
                      uint16_t *out, ptrdiff_t rowStep, ptrdiff_t colStep, Refusal *why = nullptr);

} // namespace korvel::crx
