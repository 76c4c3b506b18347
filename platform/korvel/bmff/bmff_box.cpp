/*
 * Turns a byte range of a source into a flat list of boxes, one nesting level at a time. listBoxes
 * does the walking and checks a box's size before stepping over it; listChildren narrows the range
 * to a parent's payload, and descend repeats that with findBox to reach a box several levels down.
 * The walk reads headers and leaves payloads in the source. PayloadReader then works on bytes
 * already in memory, and its failure flag sticks, so a caller can do a run of reads and test
 * failed() once at the end.
 */
#include "bmff_box.h"

#include <cstring>

namespace korvel::bmff {

bool Box::isUuid(const uint8_t (&id)[16]) const
{
    return type == fourcc("uuid") && std::memcmp(userType, id, 16) == 0;
}

static uint32_t be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

static uint64_t be64(const uint8_t *p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

FourccText fourccText(uint32_t type)
{
    FourccText t;
    for (int i = 0; i < 4; ++i) {
        const char c = char(type >> (24 - 8 * i));
        // Bytes of 0x80 and up fail this test whether char is signed (negative) or unsigned (above
        // 0x7E). 0x6D6F6F76 gives "moov".
        t.text[i] = c >= 0x20 && c < 0x7F ? c : '?';
    }
    t.text[4] = 0;
    return t;
}

WalkResult listBoxes(ByteSource &src, uint64_t begin, uint64_t end, std::vector<Box> &out, Refusal *why)
{
    // With begin <= end settled here, and pos growing only by sizes checked against what is left,
    // `end - pos` below cannot wrap.
    if (end > src.size() || begin > end)
        return refuse(why, WalkResult::BadBox, "box range %llu..%llu outside the %llu bytes of data",
                      (unsigned long long)begin, (unsigned long long)end, (unsigned long long)src.size());
    uint64_t pos = begin;
    size_t listed = 0;
    while (end - pos >= 8) {
        if (++listed > kMaxChildren)
            return refuse(why, WalkResult::TooMany, "more than %zu boxes from %llu", kMaxChildren,
                          (unsigned long long)begin);
        uint8_t head[16];
        if (!src.read(pos, head, 8))
            return refuse(why, WalkResult::ReadError, "box header at %llu cannot be read", (unsigned long long)pos);
        Box box;
        box.offset = pos;
        box.type = be32(head + 4);
        uint64_t size = be32(head);
        box.headerSize = 8;
        // A 32-bit size of 1 means the real size is a 64-bit number right after the type, which
        // makes the header 16 bytes.
        if (size == 1) {
            if (end - pos < 16 || !src.read(pos + 8, head + 8, 8))
                return refuse(why, WalkResult::BadBox, "'%s' box at %llu: large size cut off",
                              fourccText(box.type).text, (unsigned long long)pos);
            size = be64(head + 8);
            box.headerSize = 16;
        } else if (size == 0) {
            // The box takes all that is left, so the loop ends after it.
            size = end - pos;
        }
        // The user type follows whichever size header was read, so it starts at 8 or at 16. If the
        // size cannot even hold it, the read is skipped and the check below reports BadBox.
        if (box.type == fourcc("uuid")) {
            box.headerSize += 16;
            if (size >= box.headerSize && !src.read(pos + box.headerSize - 16, box.userType, 16))
                return refuse(why, WalkResult::ReadError, "uuid box at %llu: user type cannot be read",
                              (unsigned long long)pos);
        }
        // This keeps payloadSize() from wrapping below zero, and makes pos advance by at least 8
        // each round, so the walk ends.
        if (size < box.headerSize)
            return refuse(why, WalkResult::BadBox, "'%s' box at %llu: size %llu below its %u-byte header",
                          fourccText(box.type).text, (unsigned long long)pos, (unsigned long long)size, box.headerSize);
        if (size > end - pos)
            return refuse(why, WalkResult::BadBox, "'%s' box at %llu: size %llu runs past the end at %llu",
                          fourccText(box.type).text, (unsigned long long)pos, (unsigned long long)size,
                          (unsigned long long)end);
        box.size = size;
        out.push_back(box);
        pos += size;
    }
    // A tail of fewer than 8 bytes cannot be a box and is passed over like padding.
    return WalkResult::Ok;
}

WalkResult listChildren(ByteSource &src, const Box &parent, uint64_t skip, std::vector<Box> &out, Refusal *why)
{
    // A skip equal to the payload is allowed: it gives an empty range, no children and Ok.
    if (skip > parent.payloadSize())
        return refuse(why, WalkResult::BadBox, "'%s' box at %llu: %llu payload bytes, children start after %llu",
                      fourccText(parent.type).text, (unsigned long long)parent.offset,
                      (unsigned long long)parent.payloadSize(), (unsigned long long)skip);
    return listBoxes(src, parent.payloadOffset() + skip, parent.end(), out, why);
}

const Box *findBox(const std::vector<Box> &boxes, uint32_t type)
{
    for (const Box &b : boxes)
        if (b.type == type)
            return &b;
    return nullptr;
}

uint8_t PayloadReader::u8(size_t offset)
{
    if (!has(offset, 1)) {
        failed_ = true;
        return 0;
    }
    return data_[offset];
}

uint16_t PayloadReader::u16(size_t offset)
{
    if (!has(offset, 2)) {
        failed_ = true;
        return 0;
    }
    return uint16_t((data_[offset] << 8) | data_[offset + 1]);
}

uint32_t PayloadReader::u32(size_t offset)
{
    if (!has(offset, 4)) {
        failed_ = true;
        return 0;
    }
    return be32(data_ + offset);
}

uint64_t PayloadReader::u64(size_t offset)
{
    if (!has(offset, 8)) {
        failed_ = true;
        return 0;
    }
    return be64(data_ + offset);
}

// Points into the caller's buffer without copying, so the result is good only as long as that
// buffer is.
const uint8_t *PayloadReader::bytes(size_t offset, size_t count)
{
    if (!has(offset, count)) {
        failed_ = true;
        return nullptr;
    }
    return data_ + offset;
}

} // namespace korvel::bmff

namespace korvel::bmff {

// An empty path gives the parent itself. `out` is written only on success.
bool descend(ByteSource &src, const Box &parent, const std::vector<uint32_t> &path,
             const std::vector<uint64_t> &skip, Box &out, Refusal *why)
{
    if (path.size() > size_t(kMaxDepth))
        return refuse(why, false, "box path of %zu levels is deeper than %d", path.size(), kMaxDepth);
    // Held by value because findBox returns a pointer into `kids`, which is gone at the end of
    // each round.
    Box at = parent;
    for (size_t i = 0; i < path.size(); ++i) {
        std::vector<Box> kids;
        if (listChildren(src, at, i < skip.size() ? skip[i] : 0, kids, why) != WalkResult::Ok)
            return false;
        const Box *next = findBox(kids, path[i]);
        if (!next)
            return refuse(why, false, "'%s' box at %llu holds no '%s' box", fourccText(at.type).text,
                          (unsigned long long)at.offset, fourccText(path[i]).text);
        at = *next;
    }
    out = at;
    return true;
}

} // namespace korvel::bmff
