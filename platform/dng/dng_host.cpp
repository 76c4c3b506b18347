/*
 * Sets up a host's allocator, tile store and thread count.
 */
#include "dng_host.h"

#include "dng_negative.h"

#include <thread>

dng_host::dng_host(dng_memory_allocator *allocator, dng_abort_sniffer *)
    : fAllocator(allocator ? allocator : &gDefaultDNGMemoryAllocator()), fTileStore(*fAllocator)
{
    // May be 0 when the count is unknown.
    const unsigned n = std::thread::hardware_concurrency();
    fMaxEncodeThreads = n ? n : 1;
}

std::unique_ptr<dng_negative> dng_host::Make_dng_negative()
{
    return std::make_unique<dng_negative>();
}
