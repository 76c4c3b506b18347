#pragma once

#include "dng_memory.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The coded bytes of an image's tiles, packed into a few large blocks instead of one heap
// allocation each. The blocks are kept when the store is reset for the next image, so that a
// worker's second and later images fill memory it already has. Several threads may store tiles
// at once, each through a filler of its own.
class dng_tile_store
{
public:
    explicit dng_tile_store(dng_memory_allocator &allocator) : fAllocator(allocator) {}
    dng_tile_store(const dng_tile_store &) = delete;
    dng_tile_store &operator=(const dng_tile_store &) = delete;

    // Empties the store for `count` tiles. The blocks the last image filled are kept for the
    // next; any others are freed.
    void Reset(uint32_t count);

    uint32_t Count() const { return uint32_t(fTiles.size()); }
    const uint8_t *Data(uint32_t index) const { return fTiles.at(index).data; }
    uint32_t Size(uint32_t index) const { return fTiles.at(index).size; }
    // Bytes held in blocks, filled or not.
    size_t HeldBytes();

    // One thread's way in: copies each tile into the block it is filling.
    class Filler
    {
    public:
        explicit Filler(dng_tile_store &store) : fStore(store) {}
        void Store(uint32_t index, const uint8_t *data, size_t size);

    private:
        dng_tile_store &fStore;
        uint8_t *fNext = nullptr;
        size_t fLeft = 0;
    };

    // Bytes of one block; a larger tile gets a block of its own size.
    static constexpr size_t kBlockSize = size_t(4) << 20;

private:
    struct Tile
    {
        const uint8_t *data = nullptr;
        uint32_t size = 0;
    };

    // A kept block of at least `size` bytes, else a new one.
    dng_memory_block &NextBlock(size_t size);

    dng_memory_allocator &fAllocator;
    std::vector<Tile> fTiles;
    std::mutex fLock;
    // The first fBlocksInUse blocks are being filled or full.
    std::vector<std::unique_ptr<dng_memory_block>> fBlocks;
    size_t fBlocksInUse = 0;
};
