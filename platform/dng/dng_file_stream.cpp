#include "dng_file_stream.h"

#include "dng_exception.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

std::string dng_wide_to_utf8(const wchar_t *text)
{
    std::string out;
    for (; text && *text; ++text) {
        uint32_t c = uint32_t(*text);
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[1]) - 0xDC00);
            ++text;
        }
        if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))
            c = 0xFFFD;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

dng_file_stream::dng_file_stream(const char *path, bool output, uint32_t bufferSize)
    : fBuffer(std::max<uint32_t>(bufferSize, 512))
{
    open(path ? path : "", output);
}

dng_file_stream::dng_file_stream(const wchar_t *path, bool output, uint32_t bufferSize)
    : fBuffer(std::max<uint32_t>(bufferSize, 512))
{
    open(dng_wide_to_utf8(path), output);
}

dng_file_stream::~dng_file_stream()
{
    if (fOutput && !fCommitted)
        discard();
    else if (fFd >= 0)
        ::close(fFd);
}

namespace {

// The folder part of path, with its trailing separator ("" for a bare name).
std::string folderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// True when the mode bits let nobody write, or this process may not write the file.
bool readOnly(const std::string &path, const struct stat &st)
{
    return (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0;
}

} // namespace

void dng_file_stream::open(const std::string &path, bool output)
{
    fPath = path;
    fOutput = output;
    if (path.empty() || path.find('\0') != std::string::npos)
        ThrowDngError(dng_error_open_file, "Cannot open file: empty path");
    if (!output) {
        // Non-blocking, so that a pipe or a device put in place of the file cannot hold the open.
        fFd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat st;
        if (fFd < 0 || ::fstat(fFd, &st) != 0)
            ThrowDngError(dng_error_open_file, "Cannot open file for reading: " + path);
        if (!S_ISREG(st.st_mode))
            ThrowDngError(dng_error_open_file, "Not a regular file: " + path);
        fFileLength = uint64_t(st.st_size);
        return;
    }
    struct stat st;
    bool replacing = false;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            ThrowDngError(dng_error_open_file, "Cannot write over a folder: " + path);
        if (S_ISREG(st.st_mode) && readOnly(path, st))
            ThrowDngError(dng_error_open_file, "Cannot replace a read-only file: " + path);
        if (!S_ISREG(st.st_mode)) {
            // Only a character device (such as /dev/null) is written in place; it stays
            // non-blocking so that a device with no reader fails instead of waiting.
            fFd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            struct stat opened;
            if (fFd >= 0 && (::fstat(fFd, &opened) != 0 || !S_ISCHR(opened.st_mode))) {
                ::close(fFd);
                fFd = -1;
            }
            if (fFd < 0)
                ThrowDngError(dng_error_open_file, "Cannot write over a file that is not a regular file: " + path);
            return;
        }
        replacing = true;
    }
    // The temporary name has a fixed length, so any name the folder takes can be written.
    const std::string folder = folderOf(path);
    std::random_device rd;
    std::mt19937_64 rng((uint64_t(rd()) << 32) ^ rd() ^ uint64_t(::getpid()));
    for (int attempt = 0; attempt < 64 && fFd < 0; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, ".%012llx.tmp", (unsigned long long)(rng() & 0xFFFFFFFFFFFFull));
        fTempPath = folder + name;
        fFd = ::open(fTempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fFd < 0 && errno != EEXIST)
            break;
    }
    if (fFd < 0) {
        fTempPath.clear();
        ThrowDngError(dng_error_open_file, "Cannot open file for writing: " + path);
    }
    // A replaced file keeps its permissions.
    if (replacing)
        ::fchmod(fFd, st.st_mode & 0777);
}

void dng_file_stream::discard() noexcept
{
    if (fFd >= 0)
        ::close(fFd);
    fFd = -1;
    if (!fTempPath.empty())
        ::unlink(fTempPath.c_str());
}

uint64_t dng_file_stream::DoGetLength()
{
    if (fOutput)
        return std::max(fFileLength, fBufferOffset + fBufferUsed);
    return fFileLength;
}

void dng_file_stream::DoRead(void *data, uint32_t count, uint64_t offset)
{
    if (fOutput)
        ThrowDngError(dng_error_read_file, "Stream is write-only");
    if (offset > fFileLength || count > fFileLength - offset)
        ThrowEndOfFile(offset, count, fFileLength);
    uint8_t *out = static_cast<uint8_t *>(data);
    while (count) {
        if (offset >= fBufferOffset && offset < fBufferOffset + fBufferUsed) {
            const uint32_t within = uint32_t(offset - fBufferOffset);
            const uint32_t n = std::min(count, fBufferUsed - within);
            std::memcpy(out, fBuffer.data() + within, n);
            out += n;
            offset += n;
            count -= n;
            continue;
        }
        if (count >= fBuffer.size()) {
            // Large reads bypass the buffer.
            const ssize_t got = ::pread(fFd, out, count, off_t(offset));
            if (got <= 0)
                ThrowDngError(dng_error_read_file);
            out += got;
            offset += uint64_t(got);
            count -= uint32_t(got);
            continue;
        }
        const ssize_t got = ::pread(fFd, fBuffer.data(), fBuffer.size(), off_t(offset));
        if (got <= 0)
            ThrowDngError(dng_error_read_file);
        fBufferOffset = offset;
        fBufferUsed = uint32_t(got);
    }
}

void dng_file_stream::writeAll(const void *data, uint64_t count, uint64_t offset)
{
    const uint8_t *in = static_cast<const uint8_t *>(data);
    while (count) {
        const size_t chunk = size_t(std::min<uint64_t>(count, 1u << 30));
        const ssize_t put = ::pwrite(fFd, in, chunk, off_t(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            ThrowDngError(dng_error_write_file, std::string("Cannot write file: ") + std::strerror(errno));
        in += put;
        offset += uint64_t(put);
        count -= uint64_t(put);
    }
    fFileLength = std::max(fFileLength, offset);
}

void dng_file_stream::flushBuffer()
{
    if (fBufferUsed) {
        const uint32_t n = fBufferUsed;
        fBufferUsed = 0;
        writeAll(fBuffer.data(), n, fBufferOffset);
    }
}

void dng_file_stream::DoWrite(const void *data, uint32_t count, uint64_t offset)
{
    if (!fOutput || fFd < 0)
        ThrowDngError(dng_error_write_file, "Stream is not open for writing");
    if (offset != fBufferOffset + fBufferUsed) {
        flushBuffer();
        fBufferOffset = offset;
    }
    if (fBufferUsed + uint64_t(count) > fBuffer.size()) {
        flushBuffer();
        if (count >= fBuffer.size()) {
            writeAll(data, count, offset);
            fBufferOffset = offset + count;
            return;
        }
        fBufferOffset = offset;
    }
    std::memcpy(fBuffer.data() + fBufferUsed, data, count);
    fBufferUsed += count;
}

void dng_file_stream::DoFlush()
{
    if (fOutput)
        flushBuffer();
}

void dng_file_stream::Commit()
{
    if (!fOutput || fCommitted)
        return;
    try {
        flushBuffer();
        if (fTempPath.empty()) {
            if (::fsync(fFd) != 0 && errno != EINVAL && errno != EROFS)
                ThrowDngError(dng_error_write_file, std::string("Cannot sync file: ") + std::strerror(errno));
        } else if (::fsync(fFd) != 0) {
            ThrowDngError(dng_error_write_file, std::string("Cannot sync file: ") + std::strerror(errno));
        }
        const int fd = fFd;
        fFd = -1;
        if (::close(fd) != 0)
            ThrowDngError(dng_error_write_file, std::string("Cannot close file: ") + std::strerror(errno));
        struct stat st;
        if (!fTempPath.empty() && ::stat(fPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && readOnly(fPath, st))
            ThrowDngError(dng_error_write_file, "Cannot replace a read-only file: " + fPath);
        if (!fTempPath.empty() && ::rename(fTempPath.c_str(), fPath.c_str()) != 0)
            ThrowDngError(dng_error_write_file, std::string("Cannot replace file: ") + std::strerror(errno));
    } catch (...) {
        discard();
        throw;
    }
    fCommitted = true;
}
