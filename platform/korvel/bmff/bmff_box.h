#pragma once

// ISO base media file format (ISO/IEC 14496-12) box walking with bounds on every size.
// Boxes are read through a ByteSource, so a file does not have to sit in memory.

#include "io/byte_source.h"
#include "io/refusal.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel::bmff {

constexpr uint32_t fourcc(const char (&t)[5])
{
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
           (uint32_t(uint8_t(t[2])) << 8) | uint32_t(uint8_t(t[3]));
}

// Deepest nesting the walkers follow; CR3 needs five levels (moov/trak/mdia/minf/stbl/stsd).
constexpr int kMaxDepth = 12;
// Most children one container may list; far above any real file.
constexpr size_t kMaxChildren = 4096;

struct Box
{
    uint32_t type = 0;
    uint64_t offset = 0;      // first byte of the size field
    uint64_t size = 0;        // whole box, header included
    uint32_t headerSize = 0;  // 8, 16 (largesize), +16 for uuid
    uint8_t userType[16] = {};

    uint64_t payloadOffset() const { return offset + headerSize; }
    uint64_t payloadSize() const { return size - headerSize; }
    uint64_t end() const { return offset + size; }
    bool isUuid(const uint8_t (&id)[16]) const;
};

enum class WalkResult { Ok, BadBox, TooMany, ReadError };

// Lists the boxes that fill [begin, end) of the source. Each box must lie inside the range and be
// at least as long as its header; a size of 0 runs to `end`. Stops at the first bad box and
// reports it (and says why in `why`, when given); boxes before it stay in `out`.
WalkResult listBoxes(ByteSource &src, uint64_t begin, uint64_t end, std::vector<Box> &out, Refusal *why = nullptr);

// Children of a container box, starting `skip` bytes into its payload (e.g. 4 for a FullBox,
// 8 for stsd's version/flags and entry count).
WalkResult listChildren(ByteSource &src, const Box &parent, uint64_t skip, std::vector<Box> &out,
                        Refusal *why = nullptr);

// First box of `type` in a list, or nullptr.
const Box *findBox(const std::vector<Box> &boxes, uint32_t type);

// Big-endian reads from a bounded byte range (a payload loaded into memory).
class PayloadReader
{
public:
    PayloadReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    explicit PayloadReader(const std::vector<uint8_t> &bytes) : PayloadReader(bytes.data(), bytes.size()) {}

    size_t size() const { return size_; }
    bool has(size_t offset, size_t count) const { return offset <= size_ && count <= size_ - offset; }
    // Out-of-range reads give 0 and mark the reader failed.
    uint8_t u8(size_t offset);
    uint16_t u16(size_t offset);
    uint32_t u32(size_t offset);
    uint64_t u64(size_t offset);
    const uint8_t *bytes(size_t offset, size_t count);
    bool failed() const { return failed_; }

private:
    const uint8_t *data_;
    size_t size_;
    bool failed_ = false;
};

} // namespace korvel::bmff

namespace korvel::bmff {

// Follows a path of box types down from `parent` (first match at each level), skipping
// `skip[i]` payload bytes before the children of level i. The path may be at most kMaxDepth
// long. False when a level is missing or malformed.
bool descend(ByteSource &src, const Box &parent, const std::vector<uint32_t> &path,
             const std::vector<uint64_t> &skip, Box &out, Refusal *why = nullptr);

// A box type as text for messages ("moov"; other bytes as '?').
struct FourccText
{
    char text[5];
};
FourccText fourccText(uint32_t type);

} // namespace korvel::bmff
