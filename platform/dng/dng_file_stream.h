#pragma once

#include "dng_stream.h"

#include <string>
#include <vector>

// Buffered stream on a file.
//
// For reading it opens the file itself, which must be a regular file. For writing it never touches
// the target until the end: the bytes go to a new temporary file of a fixed-length name in the
// target's folder, and Commit() flushes it to disk and renames it over the target, which keeps its
// permissions. A stream destroyed without Commit() removes its temporary file, so a failed write
// leaves nothing behind and an existing target unchanged. A read-only target (no write bit set, or
// not writable by this process) is refused, as is a target that is neither a regular file nor a
// character device; a character device (such as /dev/null) is written directly. No open blocks.
class dng_file_stream : public dng_stream
{
public:
    dng_file_stream(const char *path, bool output = false, uint32_t bufferSize = 8192);
    dng_file_stream(const wchar_t *path, bool output = false, uint32_t bufferSize = 8192);
    ~dng_file_stream() override;

    // Output only: writes out the buffer, syncs and moves the file into place. Throws on failure.
    void Commit();
    bool IsCommitted() const { return fCommitted; }
    // The temporary file an output stream writes to (empty for direct or read streams).
    const std::string &TempPath() const { return fTempPath; }

protected:
    uint64_t DoGetLength() override;
    void DoRead(void *data, uint32_t count, uint64_t offset) override;
    void DoWrite(const void *data, uint32_t count, uint64_t offset) override;
    void DoFlush() override;

private:
    void open(const std::string &path, bool output);
    void flushBuffer();
    void writeAll(const void *data, uint64_t count, uint64_t offset);
    void discard() noexcept;

    int fFd = -1;
    bool fOutput = false;
    bool fCommitted = false;
    std::string fPath;
    std::string fTempPath;
    std::vector<uint8_t> fBuffer;
    uint64_t fBufferOffset = 0; // file position of fBuffer[0]
    uint32_t fBufferUsed = 0;   // bytes valid (read) or pending (write)
    uint64_t fFileLength = 0;
};

// UTF-8 form of a wide-character path.
std::string dng_wide_to_utf8(const wchar_t *text);
