#pragma once
// Finding and patching boxes in the bytes of a CR3 fixture.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

// Position of the first box of `type` (its size field) after `from`.
inline size_t boxAt(const std::vector<uint8_t> &f, const char *type, size_t from = 0)
{
    for (size_t i = from + 4; i + 4 <= f.size(); ++i)
        if (std::memcmp(&f[i], type, 4) == 0)
            return i - 4;
    ADD_FAILURE() << "no box " << type;
    return 0;
}

inline uint32_t getBe32(const std::vector<uint8_t> &f, size_t at)
{
    return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3];
}

inline void putBe32(std::vector<uint8_t> &f, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        f[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
