#pragma once

// Byte building for the CR3 fixture: big-endian boxes and a little-endian TIFF block writer.

#include <cstdint>
#include <string>
#include <vector>

namespace fixture::cr3 {

using Bytes = std::vector<uint8_t>;

void be16(Bytes &b, uint32_t v);
void be32(Bytes &b, uint32_t v);
void be64(Bytes &b, uint64_t v);
void le16(Bytes &b, uint32_t v);
void le32(Bytes &b, uint32_t v);
void append(Bytes &b, const Bytes &more);
void append(Bytes &b, const std::string &text);

// An ISO BMFF box: 32-bit size, type, payload.
Bytes box(const char *type, const Bytes &payload);
// A FullBox: version and flags before the payload.
Bytes fullBox(const char *type, uint8_t version, uint32_t flags, const Bytes &payload);

// One complete little-endian TIFF stream holding a single IFD at offset 8, next-IFD 0; value
// offsets relative to its first byte.
class TiffBlock
{
public:
    void ascii(uint16_t tag, const std::string &text);
    void shorts(uint16_t tag, const std::vector<uint16_t> &values);
    void longs(uint16_t tag, const std::vector<uint32_t> &values);
    void rational(uint16_t tag, uint32_t numerator, uint32_t denominator);
    void undefined(uint16_t tag, const Bytes &bytes);
    void bytes(uint16_t tag, const Bytes &bytes);
    Bytes build() const;

private:
    struct Entry
    {
        uint16_t tag, type;
        uint32_t count;
        Bytes value;
    };
    void add(uint16_t tag, uint16_t type, uint32_t count, Bytes value);
    std::vector<Entry> entries_;
};

} // namespace fixture::cr3
