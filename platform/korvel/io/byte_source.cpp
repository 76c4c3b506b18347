/*
 * Shifts each read by a fixed start and holds the lock over the whole seek and read, so no other
 * read through the same source moves the position in between.
 */
#include "io/byte_source.h"

#include <algorithm>

namespace korvel {

uint64_t ByteSource::size() const
{
    const uint64_t total = uint64_t(std::max<int64_t>(stream_.streamSize(), 0));
    return total > start_ ? total - start_ : 0;
}

bool ByteSource::read(uint64_t offset, void *dst, size_t count)
{
    const std::lock_guard<std::mutex> hold(lock_);
    return offset <= uint64_t(INT64_MAX) - start_ && stream_.readAt(int64_t(start_ + offset), dst, count);
}

} // namespace korvel
