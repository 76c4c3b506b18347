#pragma once
// Lossless JPEG encoder (T.81 process 14, one optimised Huffman table).

#include <cstdint>
#include <vector>

namespace fixture {

// samples: lines * samplesPerLine * components values in MCU order (component order inside).
std::vector<uint8_t> encodeLosslessJpeg(const std::vector<uint16_t> &samples, int samplesPerLine, int lines,
                                        int components, int precision, int predictor = 1);

} // namespace fixture
