#pragma once
// Random-access reads of an input stream, for the parsers and codecs that take a file's bytes
// piece by piece where they need them, so that no part of a file has to sit in memory whole.

#include "io/datastream.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace korvel {

// The bytes of a stream from `start` on: byte 0 of the source is byte `start` of the stream.
// read() fails (false) for any range outside [0, size()). Several threads may read at once; their
// reads take the stream one at a time, since it has a single position.
class ByteSource
{
public:
    explicit ByteSource(Korvel_abstract_datastream &stream, uint64_t start = 0) : stream_(stream), start_(start) {}
    ByteSource(const ByteSource &) = delete;
    ByteSource &operator=(const ByteSource &) = delete;

    uint64_t size() const;
    bool read(uint64_t offset, void *dst, size_t count);

private:
    Korvel_abstract_datastream &stream_;
    const uint64_t start_;
    std::mutex lock_;
};

} // namespace korvel
