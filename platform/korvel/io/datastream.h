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

// A file read through a buffered stdio handle (no mapping, so a file that shrinks while it is
// read gives short reads, not a fault).
class Korvel_file_datastream : public Korvel_abstract_datastream {
public:
    explicit Korvel_file_datastream(const std::string &utf8Path);
    ~Korvel_file_datastream() override;
    Korvel_file_datastream(const Korvel_file_datastream &) = delete;
    Korvel_file_datastream &operator=(const Korvel_file_datastream &) = delete;

    bool valid() const { return file_ != nullptr; }
    // Why the file could not be opened, when valid() is false.
    const korvel::Refusal &refusal() const { return why_; }

    int64_t readBlock(void *buffer, uint64_t size, uint64_t count) override;
    int seekTo(int64_t position, int origin) override;
    int64_t streamPosition() override;
    int readByte() override;
    int64_t streamSize() override { return size_; }

private:
    std::FILE *file_ = nullptr;
    int64_t size_ = 0;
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
