#pragma once

#include <cstdint>

// The bytes have no file position a parser may rely on.
constexpr uint64_t kDNGStreamInvalidOffset = ~uint64_t(0);

// Byte stream with a current position and a byte order for its number accessors.
// Made over a block of memory it is a read-only view; the subclasses add memory pages and files.
class dng_stream
{
public:
    dng_stream(const void *data, uint32_t count, uint64_t offsetInOriginalFile = kDNGStreamInvalidOffset);
    virtual ~dng_stream() = default;
    dng_stream(const dng_stream &) = delete;
    dng_stream &operator=(const dng_stream &) = delete;

    bool BigEndian() const { return fBigEndian; }
    void SetBigEndian(bool big = true) { fBigEndian = big; }
    void SetLittleEndian(bool little = true) { fBigEndian = !little; }

    uint64_t Length() { return DoGetLength(); }
    uint64_t Position() const { return fPosition; }
    uint64_t OffsetInOriginalFile() const { return fOffsetInOriginalFile; }
    void SetReadPosition(uint64_t position) { fPosition = position; }
    void SetWritePosition(uint64_t position) { fPosition = position; }
    void Skip(uint64_t count) { fPosition += count; }

    // Reads exactly count bytes or throws (end of file).
    void Get(void *data, uint32_t count);
    uint8_t Get_uint8();
    uint16_t Get_uint16();
    uint32_t Get_uint32();

    void Put(const void *data, uint32_t count);
    void Put_uint8(uint8_t x) { Put(&x, 1); }
    void Put_uint16(uint16_t x);
    void Put_uint32(uint32_t x);
    void PutZeros(uint64_t count);

    void Flush() { DoFlush(); }

protected:
    dng_stream() = default;
    virtual uint64_t DoGetLength();
    virtual void DoRead(void *data, uint32_t count, uint64_t offset);
    virtual void DoWrite(const void *data, uint32_t count, uint64_t offset);
    virtual void DoFlush() {}

private:
    const uint8_t *fMemory = nullptr;
    uint64_t fMemoryLength = 0;
    uint64_t fOffsetInOriginalFile = kDNGStreamInvalidOffset;
    uint64_t fPosition = 0;
    bool fBigEndian = false;
};
