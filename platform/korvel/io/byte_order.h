/*
 * Builds numbers byte by byte, so the result depends neither on the host's byte order nor on the
 * pointer's alignment.
 */
#pragma once
// Endian-aware reads of 16-bit and 32-bit numbers from memory.

#include <cstddef>
#include <cstdint>

namespace korvel {

enum class ByteOrder { Little, Big };

inline uint16_t get16(const uint8_t *p, ByteOrder order)
{
    return order == ByteOrder::Little ? uint16_t(p[0] | (p[1] << 8)) : uint16_t((p[0] << 8) | p[1]);
}

inline uint32_t get32(const uint8_t *p, ByteOrder order)
{
    // The casts come before the shifts because a byte of 0x80 or more, shifted by 24, would
    // overflow int.
    return order == ByteOrder::Little
        ? uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24)
        : (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint16_t get16be(const uint8_t *p) { return get16(p, ByteOrder::Big); }

} // namespace korvel
