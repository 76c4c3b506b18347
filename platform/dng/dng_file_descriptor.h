#pragma once

#include <cerrno>
#include <unistd.h>

// A file descriptor owned: closed when another takes its place, when it is closed, or with its
// owner.
class dng_file_descriptor
{
public:
    dng_file_descriptor() = default;
    ~dng_file_descriptor() { reset(); }
    dng_file_descriptor(const dng_file_descriptor &) = delete;
    dng_file_descriptor &operator=(const dng_file_descriptor &) = delete;

    int get() const { return fFd; }
    bool isOpen() const { return fFd >= 0; }
    // Closes the one held and holds fd (-1: none); errno stays as it was, so that it still tells
    // why the call that gave fd failed.
    void reset(int fd = -1) noexcept
    {
        if (fFd >= 0) {
            const int error = errno;
            ::close(fFd);
            errno = error;
        }
        fFd = fd;
    }
    // Closes the one held; close()'s result, 0 when none was held.
    int close() noexcept
    {
        const int fd = fFd;
        fFd = -1;
        return fd >= 0 ? ::close(fd) : 0;
    }

    // Gives up the one held without closing it, for an owner that takes it over; -1 when none.
    int release() noexcept
    {
        const int fd = fFd;
        fFd = -1;
        return fd;
    }

private:
    int fFd = -1;
};
