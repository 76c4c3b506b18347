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
    return length <= uint64_t(size - position);
}

bool Korvel_abstract_datastream::readAt(int64_t position, void *buffer, uint64_t length)
{
    if (!holds(position, length))
        return false;
    if (length == 0)
        return true;
    if (seekTo(position, SEEK_SET) != 0)
        return false;
    return readBlock(buffer, length, 1) == 1;
}

std::vector<uint8_t> Korvel_abstract_datastream::readRange(int64_t position, uint64_t length, uint64_t padding)
{
    if (!holds(position, length) || padding > std::numeric_limits<uint64_t>::max() - length)
        return {};
    std::vector<uint8_t> bytes(length + padding, 0);
    if (!readAt(position, bytes.data(), length))
        return {};
    return bytes;
}

Korvel_file_datastream::Korvel_file_datastream(const std::string &utf8Path)
{
    // Non-blocking, so that a pipe or a device in place of the file cannot hold the open.
    const int fd = ::open(utf8Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why_.refuse(0, "open failed: %s", std::strerror(errno));
        return;
    }
    struct stat info;
    if (fstat(fd, &info) != 0)
        why_.refuse(0, "stat failed: %s", std::strerror(errno));
    else if (!S_ISREG(info.st_mode))
        why_.refuse(0, "not a regular file");
    else if (!(file_ = fdopen(fd, "rb")))
        why_.refuse(0, "fdopen failed: %s", std::strerror(errno));
    if (!file_) {
        ::close(fd);
        return;
    }
    size_ = int64_t(info.st_size);
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
}

Korvel_file_datastream::~Korvel_file_datastream()
{
    if (file_)
        std::fclose(file_);
}

int64_t Korvel_file_datastream::readBlock(void *buffer, uint64_t size, uint64_t count)
{
    if (!file_ || size == 0 || count == 0)
        return 0;
    return int64_t(std::fread(buffer, size_t(size), size_t(count), file_));
}

int Korvel_file_datastream::seekTo(int64_t position, int origin)
{
    if (!file_)
        return -1;
    const int64_t target = seekTarget(position, origin, streamPosition(), size_);
    if (target < 0)
        return -1;
    return fseeko(file_, off_t(target), SEEK_SET) == 0 ? 0 : -1;
}

int64_t Korvel_file_datastream::streamPosition()
{
    return file_ ? int64_t(ftello(file_)) : 0;
}

int Korvel_file_datastream::readByte()
{
    return file_ ? std::getc(file_) : -1;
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
