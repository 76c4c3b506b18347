#pragma once
// TIFF directories read from a stream with every count, offset and chain link bounded.

#include "io/byte_order.h"
#include "io/datastream.h"
#include "io/refusal.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvel {

struct TiffEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    // Absolute stream position of the value (inline values: inside the entry itself).
    int64_t valuePosition = 0;
    // The 4 value/offset bytes as stored.
    uint8_t raw[4] = {0, 0, 0, 0};

    // Bytes per value of the TIFF field type, 0 for an unknown type.
    static uint32_t typeSize(uint16_t type);
    uint64_t byteLength() const { return uint64_t(typeSize(type)) * count; }
};

struct TiffIfd {
    int64_t position = 0;
    uint32_t nextOffset = 0; // as stored (relative to the TIFF base)
    std::vector<TiffEntry> entries;

    const TiffEntry *find(uint16_t tag) const;
};

// A TIFF structure inside a stream: the header's byte order and the base to which its offsets
// are relative (0 for a plain TIFF file, the block start for an embedded TIFF block).
class TiffReader {
public:
    static constexpr uint32_t kMaxEntries = 4096;
    static constexpr int kMaxChain = 16;

    TiffReader(Korvel_abstract_datastream &stream, int64_t base, ByteOrder order)
        : stream_(stream), base_(base), order_(order)
    {
    }

    // Reads the 8-byte header at base; false when it is no TIFF header.
    static bool readHeader(Korvel_abstract_datastream &stream, int64_t base, ByteOrder &order, uint32_t &firstIfd);

    ByteOrder order() const { return order_; }
    int64_t base() const { return base_; }
    Korvel_abstract_datastream &stream() { return stream_; }

    // Reads the directory at an offset relative to base. Fails on an offset outside the data,
    // a directory running past the end, or an entry count of 0 or above kMaxEntries; why, when
    // given, says which.
    bool readIfd(uint32_t offset, TiffIfd &ifd, Refusal *why = nullptr);
    // Reads the directory at an absolute stream position (maker notes), value offsets relative
    // to base as usual.
    bool readIfdAt(int64_t position, TiffIfd &ifd, Refusal *why = nullptr);
    // Follows the next-directory links from firstOffset: at most kMaxChain directories, stopping
    // at a 0 link; an offset seen before or a directory that cannot be read ends the chain, and
    // why, when given, says which.
    std::vector<TiffIfd> readChain(uint32_t firstOffset, Refusal *why = nullptr);

    // Value readers: false (or empty) when the value lies outside the data or has a type that
    // does not fit.
    bool readUInts(const TiffEntry &e, std::vector<uint32_t> &out, uint32_t maxCount = 65536);
    bool readUInt(const TiffEntry &e, uint32_t &value);
    std::string readText(const TiffEntry &e, uint32_t maxLength = 4096);
    bool readRationals(const TiffEntry &e, std::vector<double> &out, uint32_t maxCount = 64);
    // The 32-bit value of an entry (a single LONG, SHORT or IFD pointer) read as an offset.
    uint32_t offsetValue(const TiffEntry &e) const;

private:
    Korvel_abstract_datastream &stream_;
    int64_t base_;
    ByteOrder order_;
};

} // namespace korvel
