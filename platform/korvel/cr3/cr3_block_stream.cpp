/*
 * Reads through a window onto a parent stream, keeping its own position and moving the parent
 * before each read, so other users of the parent may move it in between.
 */
#include "cr3/cr3_block_stream.h"

#include <cstdio>

int64_t Cr3BlockStream::readBlock(void *buffer, uint64_t size, uint64_t count)
{
    if (size == 0 || count == 0 || position_ >= length_)
        return 0;
    // Up to the window's end; a last partial element is delivered as far as it goes.
    const uint64_t left = uint64_t(length_ - position_);
    // Comparing by division keeps size * count from overflowing. With 10 bytes left, 3 elements of
    // 4 bytes become a request for 10 bytes; if all arrive, 2 is returned but the position
    // advances by 10.
    const uint64_t want = count > left / size ? left : size * count;
    if (parent_.seekTo(start_ + position_, SEEK_SET) != 0)
        return 0;
    const int64_t got = parent_.readBlock(buffer, 1, want);
    if (got <= 0)
        return 0;
    position_ += got;
    return got / int64_t(size);
}

int Cr3BlockStream::seekTo(int64_t position, int origin)
{
    const int64_t target = seekTarget(position, origin, position_, length_);
    // The end itself is a valid target; a refused seek leaves the position unchanged.
    if (target < 0 || target > length_)
        return -1;
    position_ = target;
    return 0;
}

int Cr3BlockStream::readByte()
{
    uint8_t byte;
    return readBlock(&byte, 1, 1) == 1 ? byte : -1;
}
