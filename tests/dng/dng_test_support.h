#pragma once

#include <cstdint>
#include <random>
#include <vector>

// A Canon-style maker note: one IFD whose only entry (0x0006, CanonImageType) points out of line.
// Offsets in it are positions in the original file, the note itself starting at `origin`.
inline std::vector<uint8_t> cannedMakerNote(uint32_t origin, const char *imageType = "Canon EOS R5")
{
    std::vector<uint8_t> note;
    auto u16 = [&](uint32_t v) { note.push_back(uint8_t(v)); note.push_back(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) note.push_back(uint8_t(v >> (8 * i))); };
    std::string text(imageType);
    const uint32_t count = uint32_t(text.size() + 1);
    u16(1);
    u16(0x0006);
    u16(2);
    u32(count);
    u32(origin + 2 + 12 + 4);
    u32(0);
    note.insert(note.end(), text.begin(), text.end());
    note.push_back(0);
    return note;
}

// Samples with structure, noise and the corner cases a lossless coder must survive.
inline std::vector<uint16_t> testSamples(uint32_t width, uint32_t height, uint32_t seed, bool fullRange)
{
    std::mt19937 rng(seed);
    std::vector<uint16_t> s(size_t(width) * height);
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c) {
            uint32_t v = 1024 + ((r * 7 + c * 3) & 4095) + (rng() & 255) + ((c & 1) ? 900 : 0);
            if (fullRange && ((r / 16 + c / 16) & 1))
                v = rng() & 0xFFFF;
            s[size_t(r) * width + c] = uint16_t(fullRange ? v : (v & 0x3FFF));
        }
    // Zeros at tile origins give differences of exactly 32768 from the initial prediction.
    for (uint32_t r = 0; r < height; r += 256)
        for (uint32_t c = 0; c < width; c += 256) {
            s[size_t(r) * width + c] = 0;
            if (c + 1 < width)
                s[size_t(r) * width + c + 1] = fullRange ? 65535 : 16383;
        }
    return s;
}
