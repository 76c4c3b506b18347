#pragma once

#include "dng_memory.h"
#include "dng_stream.h"

#include <memory>
#include <vector>

// Growable stream in memory pages taken from an allocator.
class dng_memory_stream : public dng_stream
{
public:
    explicit dng_memory_stream(dng_memory_allocator &allocator, uint32_t pageSize = 65536);

    // Writes that would make the stream longer than limit throw (memory).
    void SetLengthLimit(uint64_t limit) { fLengthLimit = limit; }
    // The whole content in one block of exactly Length() bytes.
    std::unique_ptr<dng_memory_block> AsMemoryBlock(dng_memory_allocator &allocator);

protected:
    uint64_t DoGetLength() override { return fLength; }
    void DoRead(void *data, uint32_t count, uint64_t offset) override;
    void DoWrite(const void *data, uint32_t count, uint64_t offset) override;

private:
    dng_memory_allocator &fAllocator;
    uint32_t fPageSize;
    std::vector<std::unique_ptr<dng_memory_block>> fPages;
    uint64_t fLength = 0;
    uint64_t fLengthLimit = ~uint64_t(0);
};
