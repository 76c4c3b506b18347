#pragma once

#include <cstdint>
#include <vector>

namespace fixture {

// A baseline JPEG of an RGB picture (libjpeg).
std::vector<uint8_t> encodeRgbJpeg(const std::vector<uint8_t> &rgb, int width, int height);

} // namespace fixture
