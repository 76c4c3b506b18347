/*
 * Backs memory blocks by the heap or, from kMappedSize up, by an anonymous mapping, and checks
 * 32-bit size arithmetic. fMapped records which source was used, and the destructor picks the
 * matching release by it.
 */
#include "dng_memory.h"

#include "dng_exception.h"

#include <cstdlib>
#include <sys/mman.h>

dng_memory_block::dng_memory_block(uint32_t size) : fSize(size)
{
    if (size >= kMappedSize) {
        // The mask works because kMappedSize is a power of two: 3000000 bytes round up to 4194304.
        const size_t mapped = (size_t(size) + kMappedSize - 1) & ~size_t(kMappedSize - 1);
        void *p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            ThrowMemoryFull();
#ifdef MADV_HUGEPAGE
        // This is only a hint; if it fails, the mapping still works with ordinary pages, so the
        // result is not checked.
        madvise(p, mapped, MADV_HUGEPAGE);
#endif
        fData = p;
        fMapped = mapped;
        return;
    }
    // malloc(0) may return null, which would look like a failure here.
    fData = std::malloc(size ? size : 1);
    if (!fData)
        ThrowMemoryFull();
}

dng_memory_block::~dng_memory_block()
{
    if (fMapped)
        munmap(fData, fMapped);
    else
        std::free(fData);
}

std::unique_ptr<dng_memory_block> dng_memory_allocator::Allocate(uint32_t size)
{
    return std::make_unique<dng_memory_block>(size);
}

dng_memory_allocator &gDefaultDNGMemoryAllocator()
{
    static dng_memory_allocator allocator;
    return allocator;
}

uint32_t SafeUint32Mult(uint32_t a, uint32_t b)
{
    const uint64_t p = uint64_t(a) * uint64_t(b);
    if (p > UINT32_MAX)
        ThrowMemoryFull("Arithmetic overflow");
    return uint32_t(p);
}

uint32_t SafeUint32Add(uint32_t a, uint32_t b)
{
    const uint64_t s = uint64_t(a) + uint64_t(b);
    if (s > UINT32_MAX)
        ThrowMemoryFull("Arithmetic overflow");
    return uint32_t(s);
}
