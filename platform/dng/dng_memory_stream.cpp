/*
 * Keeps a stream's bytes in equal pages that are added as writes reach further, and copies reads
 * and writes page by page. A position splits into a page index and an offset within that page:
 * with pages of 65536 bytes, position 70000 is byte 4464 of page 1. fLength marks the end of the
 * content, and the last page may have undefined bytes after it.
 */
#include "dng_memory_stream.h"

#include "dng_exception.h"

#include <algorithm>
#include <cstring>

dng_memory_stream::dng_memory_stream(dng_memory_allocator &allocator, uint32_t pageSize)
    : fAllocator(allocator), fPageSize(pageSize ? pageSize : 65536)
{
}

void dng_memory_stream::DoRead(void *data, uint32_t count, uint64_t offset)
{
    // Testing offset first keeps the subtraction from wrapping below zero.
    if (offset > fLength || count > fLength - offset)
        ThrowEndOfFile(offset, count, fLength);
    uint8_t *out = static_cast<uint8_t *>(data);
    while (count) {
        const uint64_t page = offset / fPageSize;
        const uint32_t within = uint32_t(offset % fPageSize);
        const uint32_t n = std::min(count, fPageSize - within);
        std::memcpy(out, fPages[page]->Buffer_uint8() + within, n);
        out += n;
        offset += n;
        count -= n;
    }
}

void dng_memory_stream::DoWrite(const void *data, uint32_t count, uint64_t offset)
{
    const uint64_t end = offset + count;
    // The first test catches a sum that wrapped past 64 bits.
    if (end < offset || end > fLengthLimit)
        ThrowMemoryFull("Memory stream limit exceeded");
    // Pages are added before fLength changes, so a failed allocation leaves the content as it was.
    while (uint64_t(fPages.size()) * fPageSize < end)
        fPages.push_back(fAllocator.Allocate(fPageSize));
    if (offset > fLength) {
        // Zero the gap so that skipped bytes read back as 0.
        for (uint64_t pos = fLength; pos < offset;) {
            const uint32_t within = uint32_t(pos % fPageSize);
            const uint32_t n = uint32_t(std::min<uint64_t>(fPageSize - within, offset - pos));
            std::memset(fPages[pos / fPageSize]->Buffer_uint8() + within, 0, n);
            pos += n;
        }
    }
    const uint8_t *in = static_cast<const uint8_t *>(data);
    while (count) {
        const uint32_t within = uint32_t(offset % fPageSize);
        const uint32_t n = std::min(count, fPageSize - within);
        std::memcpy(fPages[offset / fPageSize]->Buffer_uint8() + within, in, n);
        in += n;
        offset += n;
        count -= n;
    }
    // Overwriting bytes inside the content must not shorten it.
    fLength = std::max(fLength, end);
}

std::unique_ptr<dng_memory_block> dng_memory_stream::AsMemoryBlock(dng_memory_allocator &allocator)
{
    if (fLength > UINT32_MAX)
        ThrowMemoryFull();
    auto block = allocator.Allocate(uint32_t(fLength));
    DoRead(block->Buffer(), uint32_t(fLength), 0);
    return block;
}
