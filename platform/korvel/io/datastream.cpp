/*
 * Serves bytes from a file or a memory block behind one seek-and-read interface. readRange() goes
 * through readAt(), which checks the range with holds() before it moves the position and calls the
 * stream's own readBlock(). The file stream tracks its position itself and passes it to pread();
 * small reads come from a 64 KB buffer that stays usable across seeks, while large ones go
 * straight to the caller's memory. Seeking past the end succeeds, and reads from there deliver
 * nothing.
 */
#include "io/datastream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int64_t Korvel_abstract_datastream::seekTarget(int64_t position, int origin, int64_t current, int64_t size)
{
    int64_t base;
    if (origin == SEEK_SET)
        base = 0;
    else if (origin == SEEK_CUR)
        base = current;
    else if (origin == SEEK_END)
        base = size;
    else
        return -1;
    // The builtin reports overflow, so a huge relative offset is refused instead of wrapping round
    // to a plausible position.
    int64_t target;
    if (__builtin_add_overflow(base, position, &target) || target < 0)
        return -1;
    return target;
}

bool Korvel_abstract_datastream::holds(int64_t position, uint64_t length)
{
    const int64_t size = streamSize();
    if (position < 0 || position > size)
        return false;
    // The check above keeps the subtraction from going below zero, whereas position + length could
    // overflow. With 100 bytes, position 90 holds 10 but not 11, and position 100 holds an empty
    // range.
    return length <= uint64_t(size - position);
}

bool Korvel_abstract_datastream::readAt(int64_t position, void *buffer, uint64_t length)
{
    if (!holds(position, length))
        return false;
    // readBlock() answers 0 for an empty read, which the last line would take for a failure.
    if (length == 0)
        return true;
    if (seekTo(position, SEEK_SET) != 0)
        return false;
    return readBlock(buffer, length, 1) == 1;
}

std::vector<uint8_t> Korvel_abstract_datastream::readRange(int64_t position, uint64_t length, uint64_t padding)
{
    // The padding test keeps length + padding from wrapping to a small allocation. An empty range
    // without padding also gives an empty vector, just as a failure does.
    if (!holds(position, length) || padding > std::numeric_limits<uint64_t>::max() - length)
        return {};
    std::vector<uint8_t> bytes(length + padding, 0);
    if (!readAt(position, bytes.data(), length))
        return {};
    return bytes;
}

namespace {

constexpr size_t kFileBufferBytes = size_t(1) << 16;
// Largest single pread; longer reads loop.
constexpr uint64_t kMaxReadChunk = uint64_t(1) << 30;

// Reads up to length bytes at offset, through short reads and interruptions; the bytes read.
uint64_t readFully(int fd, uint8_t *out, uint64_t length, int64_t offset)
{
    uint64_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, out + done, size_t(std::min(length - done, kMaxReadChunk)),
                                    off_t(offset + int64_t(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += uint64_t(got);
    }
    return done;
}

} // namespace

Korvel_file_datastream::Korvel_file_datastream(const std::string &utf8Path)
{
    // Non-blocking, so that a pipe or a device in place of the file cannot hold the open.
    const int fd = ::open(utf8Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why_.refuse(0, "open failed: %s", std::strerror(errno));
        return;
    }
    adopt(fd);
}

Korvel_file_datastream::Korvel_file_datastream(int descriptor)
{
    const int fd = descriptor < 0 ? -1 : ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        why_.refuse(0, "the open file cannot be duplicated: %s", descriptor < 0 ? "no descriptor" : std::strerror(errno));
        return;
    }
    adopt(fd);
}

void Korvel_file_datastream::adopt(int fd)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        why_.refuse(0, "stat failed: %s", std::strerror(errno));
    else if (!S_ISREG(info.st_mode))
        why_.refuse(0, "not a regular file");
    else
        fd_ = fd;
    // fd_ is still -1 unless the file was accepted, so a refused descriptor is closed here and
    // valid() stays false. The reason is formatted earlier, before close() can change errno.
    if (fd_ < 0) {
        ::close(fd);
        return;
    }
    size_ = int64_t(info.st_size);
    buffer_.resize(kFileBufferBytes);
}

Korvel_file_datastream::~Korvel_file_datastream()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool Korvel_file_datastream::fill()
{
    // Set even when nothing is read: bufferUsed_ is then 0, so buffered() turns false and stale
    // bytes are not served.
    bufferStart_ = position_;
    bufferUsed_ = size_t(readFully(fd_, buffer_.data(), buffer_.size(), position_));
    return bufferUsed_ > 0;
}

int64_t Korvel_file_datastream::readBlock(void *buffer, uint64_t size, uint64_t count)
{
    if (fd_ < 0 || size == 0 || count == 0)
        return 0;
    // Clamps count to the whole elements whose byte total fits in 64 bits, so the product cannot
    // wrap.
    if (count > std::numeric_limits<uint64_t>::max() / size)
        count = std::numeric_limits<uint64_t>::max() / size;
    const uint64_t wanted = size * count;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    uint64_t done = 0;
    // With 10,000 bytes buffered and 100,000 wanted, the first pass copies 10,000 and the second
    // reads the other 90,000 directly, since that is at least the buffer's 65,536.
    while (done < wanted) {
        if (buffered()) {
            const size_t within = size_t(position_ - bufferStart_);
            const uint64_t n = std::min<uint64_t>(wanted - done, bufferUsed_ - within);
            std::memcpy(out + done, buffer_.data() + within, size_t(n));
            done += n;
            position_ += int64_t(n);
        } else if (wanted - done >= buffer_.size()) {
            // Large reads bypass the buffer.
            const uint64_t got = readFully(fd_, out + done, wanted - done, position_);
            done += got;
            position_ += int64_t(got);
            break;
        } else if (!fill()) {
            break;
        }
    }
    return int64_t(done / size);
}

int Korvel_file_datastream::seekTo(int64_t position, int origin)
{
    if (fd_ < 0)
        return -1;
    const int64_t target = seekTarget(position, origin, position_, size_);
    if (target < 0)
        return -1;
    position_ = target;
    return 0;
}

int Korvel_file_datastream::readByte()
{
    if (fd_ < 0 || (!buffered() && !fill()))
        return -1;
    return buffer_[size_t(position_++ - bufferStart_)];
}

Korvel_buffer_datastream::Korvel_buffer_datastream(const void *data, uint64_t size)
    : data_(static_cast<const uint8_t *>(data)), size_(int64_t(std::min<uint64_t>(size, INT64_MAX)))
{
}

int64_t Korvel_buffer_datastream::readBlock(void *buffer, uint64_t size, uint64_t count)
{
    if (size == 0 || count == 0 || position_ >= size_)
        return 0;
    const uint64_t available = uint64_t(size_ - position_);
    // With 10 bytes left, 3 elements of 4 give whole = 2 and partial = 2: all 10 bytes are copied
    // and 2 is returned. Dividing avoids the overflow that size * count could have.
    const uint64_t whole = std::min<uint64_t>(count, available / size);
    const uint64_t partial = whole < count ? available % size : 0;
    const uint64_t bytes = whole * size + partial;
    std::memcpy(buffer, data_ + position_, size_t(bytes));
    position_ += int64_t(bytes);
    return int64_t(whole);
}

int Korvel_buffer_datastream::seekTo(int64_t position, int origin)
{
    const int64_t target = seekTarget(position, origin, position_, size_);
    if (target < 0)
        return -1;
    position_ = target;
    return 0;
}

int Korvel_buffer_datastream::readByte()
{
    if (position_ < 0 || position_ >= size_)
        return -1;
    return data_[position_++];
}
