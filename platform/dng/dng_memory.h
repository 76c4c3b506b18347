#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// A block of bytes owned by whoever holds the pointer. Its contents are undefined until written.
// A large block is mapped on its own, on huge pages where the system offers them, so that
// filling it takes few page faults.
class dng_memory_block
{
public:
    explicit dng_memory_block(uint32_t size);
    ~dng_memory_block();
    dng_memory_block(const dng_memory_block &) = delete;
    dng_memory_block &operator=(const dng_memory_block &) = delete;

    uint32_t LogicalSize() const { return fSize; }
    void *Buffer() { return fData; }
    const void *Buffer() const { return fData; }
    uint8_t *Buffer_uint8() { return static_cast<uint8_t *>(fData); }
    const uint8_t *Buffer_uint8() const { return static_cast<const uint8_t *>(fData); }

    // Blocks of this many bytes and more are mapped on their own.
    static constexpr uint32_t kMappedSize = uint32_t(2) << 20;

private:
    void *fData = nullptr;
    uint32_t fSize = 0;
    size_t fMapped = 0; // bytes mapped, 0 for a block from the heap
};

// Hands out memory blocks; throws dng_exception (memory) when none can be had.
class dng_memory_allocator
{
public:
    virtual ~dng_memory_allocator() = default;
    virtual std::unique_ptr<dng_memory_block> Allocate(uint32_t size);
};

dng_memory_allocator &gDefaultDNGMemoryAllocator();

// a * b, throwing when the product does not fit 32 bits.
uint32_t SafeUint32Mult(uint32_t a, uint32_t b);
uint32_t SafeUint32Add(uint32_t a, uint32_t b);
