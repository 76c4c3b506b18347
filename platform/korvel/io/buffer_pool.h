#pragma once
// Large buffers kept between frames, so that each frame does not map and fault in fresh memory.
// Readers that take turns (the two frames of one file on one worker) can share one pool; it is
// safe to use from several threads.

#include "io/large_buffer.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace korvel {

class BufferPool {
public:
    // Keeps at most `capacity` idle buffers; 0 keeps none.
    explicit BufferPool(size_t capacity = 0) : capacity_(capacity) {}
    BufferPool(const BufferPool &) = delete;
    BufferPool &operator=(const BufferPool &) = delete;

    // A buffer of `bytes`: the smallest idle one large enough, else newly mapped. A new buffer is
    // all zero; a reused one keeps what it held unless `zeroed` asks for zeros. False when the
    // memory cannot be had.
    bool take(size_t bytes, bool zeroed, LargeBuffer &out);
    // Keeps the buffer for a later take, or unmaps it (or the smallest idle one) when the pool is full.
    void give(LargeBuffer buffer);

    size_t idleCount();
    size_t idleBytes();

private:
    std::mutex lock_;
    std::vector<LargeBuffer> idle_;
    size_t capacity_;
};

} // namespace korvel
