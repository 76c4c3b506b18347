#pragma once

#include "dng_memory.h"
#include "dng_tile_store.h"

#include <functional>
#include <memory>

class dng_negative;
class dng_abort_sniffer;

// Per-worker services of the kit: memory allocator and factory of negatives.
class dng_host
{
public:
    explicit dng_host(dng_memory_allocator *allocator = nullptr, dng_abort_sniffer *sniffer = nullptr);
    virtual ~dng_host() = default;
    dng_host(const dng_host &) = delete;
    dng_host &operator=(const dng_host &) = delete;

    dng_memory_allocator &Allocator() { return *fAllocator; }
    std::unique_ptr<dng_memory_block> Allocate(uint32_t size) { return fAllocator->Allocate(size); }
    virtual std::unique_ptr<dng_negative> Make_dng_negative();

    // Threads the image writer may use to encode tiles of one file (at least 1).
    void SetMaxEncodeThreads(unsigned count) { fMaxEncodeThreads = count ? count : 1; }
    unsigned MaxEncodeThreads() const { return fMaxEncodeThreads; }

    // Where the tile encoder asks for one more core while it runs, so that cores freed during a
    // write are used: the source gives a token that holds the core until it is destroyed, or null
    // when none is free. Without a source the encoder keeps to MaxEncodeThreads.
    using CoreSource = std::function<std::shared_ptr<void>()>;
    void SetExtraCoreSource(CoreSource source) { fExtraCores = std::move(source); }
    const CoreSource &ExtraCoreSource() const { return fExtraCores; }

    // Where the image writer codes the raw tiles of each file written through this host; its
    // memory is kept from file to file.
    dng_tile_store &TileStore() { return fTileStore; }

private:
    dng_memory_allocator *fAllocator;
    unsigned fMaxEncodeThreads;
    CoreSource fExtraCores;
    dng_tile_store fTileStore;
};
