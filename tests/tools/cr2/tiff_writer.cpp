/*
 * Collects tags in memory and serialises them as one little-endian TIFF directory. The adders
 * encode each value to bytes at once and append it to tags_ in call order; sorting by tag happens
 * only when the directory is laid out. valueOffset, size and write each work out the layout by the
 * same rule: values over 4 bytes follow the entries, padded to an even length. A change to that
 * rule has to be made in all three.
 */
#include "cr2/tiff_writer.h"

#include <algorithm>

namespace fixture {

void put16(std::vector<uint8_t> &out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t> &out, uint32_t v)
{
    put16(out, uint16_t(v));
    put16(out, uint16_t(v >> 16));
}

void TiffDirectory::shorts(uint16_t tag, const std::vector<uint16_t> &values)
{
    TiffTag t{tag, 3, uint32_t(values.size()), {}};
    for (uint16_t v : values)
        put16(t.value, v);
    tags_.push_back(t);
}

// type may name another TIFF type, as long as one count is one 32-bit word.
void TiffDirectory::longs(uint16_t tag, const std::vector<uint32_t> &values, uint16_t type)
{
    TiffTag t{tag, type, uint32_t(values.size()), {}};
    for (uint32_t v : values)
        put32(t.value, v);
    tags_.push_back(t);
}

// The count includes the closing zero, and zeros inside text are kept.
void TiffDirectory::ascii(uint16_t tag, const std::string &text)
{
    TiffTag t{tag, 2, uint32_t(text.size() + 1), std::vector<uint8_t>(text.begin(), text.end())};
    t.value.push_back(0);
    tags_.push_back(t);
}

void TiffDirectory::undefined(uint16_t tag, const std::vector<uint8_t> &bytes)
{
    tags_.push_back(TiffTag{tag, 7, uint32_t(bytes.size()), bytes});
}

void TiffDirectory::rational(uint16_t tag, uint32_t numerator, uint32_t denominator)
{
    TiffTag t{tag, 5, 1, {}};
    put32(t.value, numerator);
    put32(t.value, denominator);
    tags_.push_back(t);
}

void TiffDirectory::bytes(uint16_t tag, const std::vector<uint8_t> &values)
{
    tags_.push_back(TiffTag{tag, 1, uint32_t(values.size()), values});
}

void TiffDirectory::rationals(uint16_t tag, const std::vector<uint32_t> &pairs)
{
    TiffTag t{tag, 5, uint32_t(pairs.size() / 2), {}};
    for (uint32_t v : pairs)
        put32(t.value, v);
    tags_.push_back(t);
}

// A value of another length is ignored, which keeps offsets already taken from valueOffset true.
void TiffDirectory::setValue(uint16_t tag, const std::vector<uint8_t> &bytes)
{
    for (TiffTag &t : tags_)
        if (t.tag == tag && t.value.size() == bytes.size())
            t.value = bytes;
}

std::vector<TiffTag> TiffDirectory::sorted() const
{
    std::vector<TiffTag> sorted = tags_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const TiffTag &a, const TiffTag &b) { return a.tag < b.tag; });
    return sorted;
}

// With two entries written at 8, the first long value lands at 8 + 2 + 24 + 4 = 38. An absent tag
// gives 0.
uint32_t TiffDirectory::valueOffset(uint16_t tag, uint32_t at) const
{
    uint32_t valueAt = at + 2 + uint32_t(tags_.size()) * 12 + 4;
    for (const TiffTag &t : sorted()) {
        if (t.tag == tag)
            return valueAt;
        if (t.value.size() > 4)
            valueAt += uint32_t((t.value.size() + 1) & ~size_t(1));
    }
    return 0;
}

size_t TiffDirectory::size() const
{
    size_t total = 2 + tags_.size() * 12 + 4;
    for (const TiffTag &t : tags_)
        if (t.value.size() > 4)
            total += (t.value.size() + 1) & ~size_t(1);
    return total;
}

// out has to start at byte 0 of the file, because its size is taken as the file offset. Entries
// and values are written in two passes over the same sorted list, so each value lands where
// valueAt said.
void TiffDirectory::write(std::vector<uint8_t> &out, uint32_t next) const
{
    const std::vector<TiffTag> sorted = this->sorted();
    const uint32_t start = uint32_t(out.size());
    uint32_t valueAt = start + 2 + uint32_t(sorted.size()) * 12 + 4;
    put16(out, uint16_t(sorted.size()));
    for (const TiffTag &t : sorted) {
        put16(out, t.tag);
        put16(out, t.type);
        put32(out, t.count);
        if (t.value.size() <= 4) {
            std::vector<uint8_t> inline4 = t.value;
            inline4.resize(4, 0);
            out.insert(out.end(), inline4.begin(), inline4.end());
        } else {
            put32(out, valueAt);
            valueAt += uint32_t((t.value.size() + 1) & ~size_t(1));
        }
    }
    put32(out, next);
    for (const TiffTag &t : sorted)
        if (t.value.size() > 4) {
            out.insert(out.end(), t.value.begin(), t.value.end());
            if (t.value.size() & 1)
                out.push_back(0);
        }
}

} // namespace fixture
