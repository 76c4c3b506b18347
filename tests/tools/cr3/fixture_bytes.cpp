/*
 * Builds the byte strings of a CR3 container: big-endian fields for boxes, little-endian ones for
 * TIFF blocks. The helpers append to a growing buffer, so nested boxes are made from the inside
 * out, each payload being complete before box puts its size in front. TiffBlock collects entries
 * in any order, and build turns them into a single directory followed by the values too long to
 * sit inside it.
 */
#include "fixture_bytes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace fixture::cr3 {

void be16(Bytes &b, uint32_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void be32(Bytes &b, uint32_t v)
{
    be16(b, v >> 16);
    be16(b, v & 0xFFFF);
}
void be64(Bytes &b, uint64_t v)
{
    be32(b, uint32_t(v >> 32));
    be32(b, uint32_t(v));
}
void le16(Bytes &b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void le32(Bytes &b, uint32_t v)
{
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
}
void append(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }
void append(Bytes &b, const std::string &text) { b.insert(b.end(), text.begin(), text.end()); }

Bytes box(const char *type, const Bytes &payload)
{
    if (std::strlen(type) != 4)
        throw std::invalid_argument("box type");
    Bytes b;
    // The size counts its own 8-byte header, so a 10-byte payload gives 18. It is a 32-bit field,
    // which limits the payload.
    be32(b, uint32_t(8 + payload.size()));
    append(b, std::string(type, 4));
    append(b, payload);
    return b;
}

Bytes fullBox(const char *type, uint8_t version, uint32_t flags, const Bytes &payload)
{
    Bytes p;
    // Version fills the top byte and flags the lower 24 bits: version 1 with flags 3 gives
    // 0x01000003.
    be32(p, (uint32_t(version) << 24) | (flags & 0xFFFFFF));
    append(p, payload);
    return box(type, p);
}

void TiffBlock::add(uint16_t tag, uint16_t type, uint32_t count, Bytes value)
{
    // count is the number of values, not bytes, and is stored as given without a check against the
    // value's size.
    entries_.push_back({tag, type, count, std::move(value)});
}

void TiffBlock::ascii(uint16_t tag, const std::string &text)
{
    Bytes v(text.begin(), text.end());
    // The terminating zero is part of the count, so "Canon" has count 6.
    v.push_back(0);
    add(tag, 2, uint32_t(v.size()), v);
}

void TiffBlock::shorts(uint16_t tag, const std::vector<uint16_t> &values)
{
    Bytes v;
    for (uint16_t x : values)
        le16(v, x);
    add(tag, 3, uint32_t(values.size()), v);
}

void TiffBlock::longs(uint16_t tag, const std::vector<uint32_t> &values)
{
    Bytes v;
    for (uint32_t x : values)
        le32(v, x);
    add(tag, 4, uint32_t(values.size()), v);
}

void TiffBlock::rational(uint16_t tag, uint32_t numerator, uint32_t denominator)
{
    Bytes v;
    le32(v, numerator);
    le32(v, denominator);
    add(tag, 5, 1, v);
}

void TiffBlock::undefined(uint16_t tag, const Bytes &bytes) { add(tag, 7, uint32_t(bytes.size()), bytes); }
void TiffBlock::bytes(uint16_t tag, const Bytes &bytes) { add(tag, 1, uint32_t(bytes.size()), bytes); }

Bytes TiffBlock::build() const
{
    std::vector<Entry> sorted = entries_;
    // TIFF wants tags in ascending order; the stable sort keeps repeated tags in the order they
    // were added.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
    Bytes out = {'I', 'I', 42, 0};
    le32(out, 8);
    // Entry count, 12 bytes per entry and the next-directory offset: two entries take 30 bytes, so
    // long values start at 38.
    const uint32_t ifdSize = 2 + 12 * uint32_t(sorted.size()) + 4;
    uint32_t dataOffset = 8 + ifdSize;
    Bytes data;
    le16(out, uint32_t(sorted.size()));
    for (const Entry &e : sorted) {
        le16(out, e.tag);
        le16(out, e.type);
        le32(out, e.count);
        if (e.value.size() <= 4) {
            Bytes inline4 = e.value;
            inline4.resize(4, 0);
            append(out, inline4);
        } else {
            // Offsets count from the block's first byte, so the block can be placed anywhere in
            // the file unchanged.
            le32(out, dataOffset + uint32_t(data.size()));
            append(data, e.value);
            if (data.size() & 1)
                data.push_back(0);  // values start on word boundaries
        }
    }
    // A next-directory offset of zero ends the chain.
    le32(out, 0);
    append(out, data);
    return out;
}

} // namespace fixture::cr3
