#pragma once

#include <cstdint>
#include <vector>

// TIFF field types.
enum : uint16_t {
    ttTiffByte = 1,
    ttAscii = 2,
    ttTiffShort = 3,
    ttLong = 4,
    ttRational = 5,
    ttSByte = 6,
    ttUndefined = 7,
    ttSShort = 8,
    ttSLong = 9,
    ttSRational = 10,
    ttFloat = 11,
    ttDouble = 12,
    ttIFD = 13,
};

// Bytes per value of a TIFF field type; 0 for types the kit does not know.
uint32_t TiffTypeSize(uint32_t type);
// Size of the units that carry a byte order within one value (4 for RATIONAL, 1 for BYTE ...).
uint32_t TiffTypeUnitSize(uint32_t type);

// One tag value copied from a source file, held with its bytes in little-endian order.
struct dng_tiff_entry
{
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<uint8_t> data;

    bool operator==(const dng_tiff_entry &o) const
    {
        return tag == o.tag && type == o.type && count == o.count && data == o.data;
    }
};
