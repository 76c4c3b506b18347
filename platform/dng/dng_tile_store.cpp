/*
 * Copies coded tiles into large blocks and records where each one lies. A filler packs its current
 * block without locking and takes the store's lock only to get another block. Reset sizes the tile
 * table and hands the blocks out anew, so it must not run beside fillers, and a filler that has
 * stored tiles must not be used after it.
 */
#include "dng_tile_store.h"

#include "dng_exception.h"

#include <algorithm>
#include <cstring>

void dng_tile_store::Reset(uint32_t count)
{
    std::lock_guard<std::mutex> hold(fLock);
    fBlocks.resize(fBlocksInUse);
    fBlocksInUse = 0;
    fTiles.assign(count, Tile());
}

size_t dng_tile_store::HeldBytes()
{
    std::lock_guard<std::mutex> hold(fLock);
    size_t bytes = 0;
    for (const auto &block : fBlocks)
        bytes += block->LogicalSize();
    return bytes;
}

dng_memory_block &dng_tile_store::NextBlock(size_t size)
{
    if (size > UINT32_MAX)
        ThrowMemoryFull("Tile too large");
    std::lock_guard<std::mutex> hold(fLock);
    auto kept = std::find_if(fBlocks.begin() + std::ptrdiff_t(fBlocksInUse), fBlocks.end(),
                             [size](const auto &block) { return block->LogicalSize() >= size; });
    if (kept == fBlocks.end()) {
        fBlocks.push_back(fAllocator.Allocate(uint32_t(size)));
        kept = fBlocks.end() - 1;
    }
    // Keeps the blocks in use at the front, as Reset expects. Only the owning pointers swap, so
    // the tile addresses stay valid.
    std::iter_swap(kept, fBlocks.begin() + std::ptrdiff_t(fBlocksInUse));
    return *fBlocks[fBlocksInUse++];
}

void dng_tile_store::Filler::Store(uint32_t index, const uint8_t *data, size_t size)
{
    if (index >= fStore.fTiles.size() || size > UINT32_MAX)
        ThrowProgramError("Bad tile");
    // The rest of the old block stays unused. A kept block may be larger than asked for, so fLeft
    // takes its real size.
    if (size > fLeft) {
        dng_memory_block &block = fStore.NextBlock(std::max(size, kBlockSize));
        fNext = block.Buffer_uint8();
        fLeft = block.LogicalSize();
    }
    std::memcpy(fNext, data, size);
    // Each tile is stored by one filler only, so its entry needs no lock.
    fStore.fTiles[index] = Tile{fNext, uint32_t(size)};
    fNext += size;
    fLeft -= size;
}
