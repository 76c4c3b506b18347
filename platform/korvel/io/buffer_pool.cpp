/*
 * Recycles mapped buffers under one mutex: give() stores them and take() hands back the tightest
 * fit. Mapping, clearing and unmapping run outside the lock, so that other threads do not wait for
 * them.
 */
#include "io/buffer_pool.h"

#include <algorithm>
#include <cstring>

namespace korvel {

bool BufferPool::take(size_t bytes, bool zeroed, LargeBuffer &out)
{
    out.release();
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto best = idle_.end();
        for (auto it = idle_.begin(); it != idle_.end(); ++it)
            if (it->capacity() >= bytes && (best == idle_.end() || it->capacity() < best->capacity()))
                best = it;
        if (best != idle_.end()) {
            out = std::move(*best);
            idle_.erase(best);
        }
    }
    // Null here means no idle buffer fitted, because out was emptied first. Fresh pages are
    // already zero, so the clearing below is skipped for them.
    if (!out.data())
        return out.allocate(bytes);
    out.resize(bytes);
    if (zeroed)
        std::memset(out.data(), 0, bytes);
    return true;
}

void BufferPool::give(LargeBuffer buffer)
{
    if (!buffer.data())
        return;
    LargeBuffer dropped;
    std::lock_guard<std::mutex> hold(lock_);
    if (idle_.size() < capacity_) {
        idle_.push_back(std::move(buffer));
        return;
    }
    // With 4 and 8 MB idle in a full pool, giving 6 MB keeps the 6 and 8 and drops the 4. A pool
    // of capacity 0 finds no smallest and drops what it is given.
    auto smallest = std::min_element(idle_.begin(), idle_.end(), [](const LargeBuffer &a, const LargeBuffer &b) {
        return a.capacity() < b.capacity();
    });
    if (smallest != idle_.end() && smallest->capacity() < buffer.capacity())
        std::swap(*smallest, buffer);
    dropped = std::move(buffer); // unmapped when the lock is gone
}

size_t BufferPool::idleCount()
{
    std::lock_guard<std::mutex> hold(lock_);
    return idle_.size();
}

size_t BufferPool::idleBytes()
{
    std::lock_guard<std::mutex> hold(lock_);
    size_t total = 0;
    for (const LargeBuffer &b : idle_)
        total += b.capacity();
    return total;
}

} // namespace korvel
