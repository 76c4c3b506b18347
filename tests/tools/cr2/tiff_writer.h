#pragma once
// Minimal little-endian TIFF directory writer for fixtures.

#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

struct TiffTag {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> value; // count * size bytes, little-endian
};

class TiffDirectory {
public:
    void shorts(uint16_t tag, const std::vector<uint16_t> &values);
    void longs(uint16_t tag, const std::vector<uint32_t> &values, uint16_t type = 4);
    void ascii(uint16_t tag, const std::string &text);
    void undefined(uint16_t tag, const std::vector<uint8_t> &bytes);
    void rational(uint16_t tag, uint32_t numerator, uint32_t denominator);
    void bytes(uint16_t tag, const std::vector<uint8_t> &values);
    // Numerator, denominator pairs.
    void rationals(uint16_t tag, const std::vector<uint32_t> &pairs);

    // Replaces the value of a tag with bytes of the same length.
    void setValue(uint16_t tag, const std::vector<uint8_t> &bytes);
    // File offset at which an out-of-line value lands when the directory is written at `at`.
    uint32_t valueOffset(uint16_t tag, uint32_t at) const;

    // Bytes the directory and its out-of-line values take.
    size_t size() const;
    // Writes the directory at the end of out (its file offset is out.size()); entries sorted.
    void write(std::vector<uint8_t> &out, uint32_t next) const;

private:
    std::vector<TiffTag> sorted() const;
    std::vector<TiffTag> tags_;
};

void put16(std::vector<uint8_t> &out, uint16_t v);
void put32(std::vector<uint8_t> &out, uint32_t v);

} // namespace fixture
