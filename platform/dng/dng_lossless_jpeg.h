#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes that stay valid until the next encode on the same thread.
struct dng_coded_bytes
{
    const uint8_t *data;
    size_t size;
};

// Encodes one block of 16-bit samples as an ITU-T T.81 lossless JPEG stream (SOF3, predictor 1,
// point transform 0, one Huffman table fitted to the block).
//
// The block has `height` lines of `width` x `components` interleaved samples; line r starts at
// samples + r * rowStep. Precision is 2 to 16 bits; a difference of 32768 (category 16) carries no
// extra bits, as T.81 says. The stream is appended to `out`, and the scratch memory of a block
// of more than a tile's samples is freed again.
void EncodeLosslessJPEG(const uint16_t *samples, uint32_t width, uint32_t height, uint32_t rowStep,
                        uint32_t components, uint32_t precision, std::vector<uint8_t> &out);

// The same stream, left in the calling thread's scratch memory (kept from block to block).
dng_coded_bytes EncodeLosslessJPEG(const uint16_t *samples, uint32_t width, uint32_t height, uint32_t rowStep,
                                   uint32_t components, uint32_t precision);
