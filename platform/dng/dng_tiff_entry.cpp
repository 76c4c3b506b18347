/*
 * Gives the byte size of TIFF field types, per value and per unit of byte order.
 */
#include "dng_tiff_entry.h"

uint32_t TiffTypeSize(uint32_t type)
{
    switch (type) {
    case ttTiffByte: case ttAscii: case ttSByte: case ttUndefined: return 1;
    case ttTiffShort: case ttSShort: return 2;
    case ttLong: case ttSLong: case ttFloat: case ttIFD: return 4;
    case ttRational: case ttSRational: case ttDouble: return 8;
    default: return 0;
    }
}

uint32_t TiffTypeUnitSize(uint32_t type)
{
    switch (type) {
    // Two 32-bit numbers, swapped one by one; reversing all 8 bytes would exchange numerator and
    // denominator.
    case ttRational: case ttSRational: return 4;
    default: return TiffTypeSize(type);
    }
}
