/*
 * Reads and writes bytes and 16- or 32-bit numbers at a current position. Get and Put hand that
 * position to the virtual DoRead and DoWrite and advance it only after these return, so a call
 * that throws leaves it where it was. The versions here serve a block of memory and refuse writes.
 */
#include "dng_stream.h"

#include "dng_exception.h"

#include <cstring>

// Keeps only the pointer, so the memory must outlive the stream. A null pointer makes an empty
// stream whatever the count.
dng_stream::dng_stream(const void *data, uint32_t count, uint64_t offsetInOriginalFile)
    : fMemory(static_cast<const uint8_t *>(data)), fMemoryLength(data ? count : 0),
      fOffsetInOriginalFile(offsetInOriginalFile)
{
}

uint64_t dng_stream::DoGetLength()
{
    return fMemoryLength;
}

void dng_stream::DoRead(void *data, uint32_t count, uint64_t offset)
{
    // Tested by subtraction because offset + count could wrap for an offset near the 64-bit limit.
    if (offset > fMemoryLength || count > fMemoryLength - offset)
        ThrowEndOfFile(offset, count, fMemoryLength);
    std::memcpy(data, fMemory + offset, count);
}

void dng_stream::DoWrite(const void *, uint32_t, uint64_t)
{
    ThrowDngError(dng_error_write_file, "Stream is read-only");
}

void dng_stream::Get(void *data, uint32_t count)
{
    if (count == 0)
        return;
    DoRead(data, count, fPosition);
    fPosition += count;
}

uint8_t dng_stream::Get_uint8()
{
    uint8_t x;
    Get(&x, 1);
    return x;
}

uint16_t dng_stream::Get_uint16()
{
    uint8_t b[2];
    Get(b, 2);
    return fBigEndian ? uint16_t(b[0] << 8 | b[1]) : uint16_t(b[1] << 8 | b[0]);
}

uint32_t dng_stream::Get_uint32()
{
    uint8_t b[4];
    Get(b, 4);
    if (fBigEndian)
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}

void dng_stream::Put(const void *data, uint32_t count)
{
    if (count == 0)
        return;
    DoWrite(data, count, fPosition);
    fPosition += count;
}

void dng_stream::Put_uint16(uint16_t x)
{
    const uint8_t b[2] = {uint8_t(fBigEndian ? x >> 8 : x), uint8_t(fBigEndian ? x : x >> 8)};
    Put(b, 2);
}

void dng_stream::Put_uint32(uint32_t x)
{
    uint8_t b[4];
    // Takes the lowest byte first: for 0x01020304, i = 0 puts 04 into b[3] when big-endian and
    // into b[0] otherwise.
    for (int i = 0; i < 4; ++i)
        b[fBigEndian ? 3 - i : i] = uint8_t(x >> (8 * i));
    Put(b, 4);
}

void dng_stream::PutZeros(uint64_t count)
{
    static const uint8_t zeros[4096] = {};
    while (count) {
        const uint32_t n = count > sizeof(zeros) ? uint32_t(sizeof(zeros)) : uint32_t(count);
        Put(zeros, n);
        count -= n;
    }
}
