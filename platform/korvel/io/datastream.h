#pragma once
// Input streams the reader parses from: a file on disk or a block of memory.

#include "io/refusal.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class Korvel_abstract_datastream {
public:
    virtual ~Korvel_abstract_datastream() = default;

    // Reads up to size * count bytes at the current position; returns the number of whole
    // elements read. Bytes not delivered keep what the caller put there.
    virtual int64_t readBlock(void *buffer, uint64_t size, uint64_t count) = 0;
    // origin: 0 from the start (SEEK_SET), 1 from the current position, 2 from the end.
    // Returns 0 on success; positions before 0 are refused.
    virtual int seekTo(int64_t position, int origin) = 0;
    virtual int64_t streamPosition() = 0;
    // The next byte (0 to 255), or -1 at the end of the data.
    virtual int readByte() = 0;
    // Total length of the data in bytes.
    virtual int64_t streamSize() = 0;

    // Reads exactly length bytes at an absolute position; false when the data ends first.
    bool readAt(int64_t position, void *buffer, uint64_t length);
    // Reads length bytes at position into a new vector (padding zero bytes appended), or an
    // empty vector when the range lies outside the data.
    std::vector<uint8_t> readRange(int64_t position, uint64_t length, uint64_t padding = 0);
    // True when [position, position + length) lies inside the data.
    bool holds(int64_t position, uint64_t length);

protected:
    // The absolute position a seekTo(position, origin) asks for, or -1 for an unknown origin or
    // a position before the start.
    static int64_t seekTarget(int64_t position, int origin, int64_t current, int64_t size);
};

// A file read through a buffer of its own with pread() (no mapping, so a file that shrinks while
// it is read gives short reads, not a fault). The descriptor's offset is never used, so streams
// over duplicates of one descriptor read on several threads at once.
class Korvel_file_datastream : public Korvel_abstract_datastream {
public:
    // Opens the file at the path.
    explicit Korvel_file_datastream(const std::string &utf8Path);
    // Reads the file open at descriptor through a duplicate of it; the caller keeps its own.
    explicit Korvel_file_datastream(int descriptor);
    ~Korvel_file_datastream() override;
    Korvel_file_datastream(const Korvel_file_datastream &) = delete;
    Korvel_file_datastream &operator=(const Korvel_file_datastream &) = delete;

    bool valid() const { return fd_ >= 0; }
    // Why the file could not be opened, when valid() is false.
    const korvel::Refusal &refusal() const { return why_; }

    int64_t readBlock(void *buffer, uint64_t size, uint64_t count) override;
    int seekTo(int64_t position, int origin) override;
    int64_t streamPosition() override { return position_; }
    int readByte() override;
    int64_t streamSize() override { return size_; }

private:
    // Takes fd over when it is a regular file; closes it otherwise.
    void adopt(int fd);
    // Fills the buffer from the current position; false at the end of the data or on an error.
    bool fill();
    bool buffered() const { return position_ >= bufferStart_ && position_ - bufferStart_ < int64_t(bufferUsed_); }

    int fd_ = -1;
    int64_t size_ = 0;
    int64_t position_ = 0;
    std::vector<uint8_t> buffer_;
    int64_t bufferStart_ = 0;   // file position of buffer_[0]
    size_t bufferUsed_ = 0;
    korvel::Refusal why_;
};

// A block of memory owned by the caller, which must outlive the stream.
class Korvel_buffer_datastream : public Korvel_abstract_datastream {
public:
    Korvel_buffer_datastream(const void *data, uint64_t size);

    int64_t readBlock(void *buffer, uint64_t size, uint64_t count) override;
    int seekTo(int64_t position, int origin) override;
    int64_t streamPosition() override { return position_; }
    int readByte() override;
    int64_t streamSize() override { return size_; }

private:
    const uint8_t *data_;
    int64_t size_;
    int64_t position_ = 0;
};
