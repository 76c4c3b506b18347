/*
 * Turns TIFF bytes into directories and then into typed values. The byte order and first offset
 * found by readHeader are what a TiffReader and readChain start from; readChain goes through
 * readIfd, which adds the base and passes on to readIfdAt. Reading a directory only records where
 * each value lies. The value readers fetch the bytes later from the same stream, which therefore
 * has to outlive the reader.
 */
#include "tiff/tiff_ifd.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace korvel {

// The 0 for an unknown type makes byteLength 0, so readIfdAt takes the value as inline and does
// not follow its four bytes as an offset.
uint32_t TiffEntry::typeSize(uint16_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

// With duplicate tags the first in file order wins. The pointer goes into entries and is valid
// only while that vector is unchanged.
const TiffEntry *TiffIfd::find(uint16_t tag) const
{
    for (const TiffEntry &e : entries)
        if (e.tag == tag)
            return &e;
    return nullptr;
}

bool TiffReader::readHeader(Korvel_abstract_datastream &stream, int64_t base, ByteOrder &order, uint32_t &firstIfd)
{
    uint8_t h[8];
    if (!stream.readAt(base, h, sizeof h))
        return false;
    if (h[0] == 'I' && h[1] == 'I')
        order = ByteOrder::Little;
    else if (h[0] == 'M' && h[1] == 'M')
        order = ByteOrder::Big;
    else
        return false;
    // The 42 is read in the order just detected, so a marker that disagrees with the data fails
    // here.
    if (get16(h + 2, order) != 42)
        return false;
    firstIfd = get32(h + 4, order);
    return true;
}

bool TiffReader::readIfd(uint32_t offset, TiffIfd &ifd, Refusal *why)
{
    return readIfdAt(base_ + int64_t(offset), ifd, why);
}

bool TiffReader::readIfdAt(int64_t position, TiffIfd &ifd, Refusal *why)
{
    uint8_t countBytes[2];
    if (!stream_.readAt(position, countBytes, 2))
        return refuse(why, false, "IFD at %lld lies outside the %lld bytes of data", (long long)position,
                      (long long)stream_.streamSize());
    const uint32_t count = get16(countBytes, order_);
    if (count == 0 || count > kMaxEntries)
        return refuse(why, false, "IFD at %lld: entry count %u outside 1..%u", (long long)position, count, kMaxEntries);
    // Twelve bytes per entry plus the four of the next link: 2 entries need 28 bytes. Data ending
    // before the link is refused too.
    std::vector<uint8_t> table = stream_.readRange(position + 2, uint64_t(count) * 12 + 4);
    if (table.empty())
        return refuse(why, false, "IFD at %lld: %u entries run past the end of the %lld bytes of data",
                      (long long)position, count, (long long)stream_.streamSize());
    // The caller's ifd is changed only from here on, after the whole table has been read.
    ifd.position = position;
    ifd.entries.clear();
    ifd.entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *p = table.data() + i * 12;
        TiffEntry e;
        e.tag = get16(p, order_);
        e.type = get16(p + 2, order_);
        e.count = get32(p + 4, order_);
        std::memcpy(e.raw, p + 8, 4);
        const uint64_t length = e.byteLength();
        // Up to four bytes sit in the entry itself, after 8 bytes of tag, type and count: for
        // entry 1 of a directory at 100 that is 100 + 2 + 12 + 8 = 122. Longer values lie at a
        // stored offset from base_, which is not checked until a value is read.
        if (length <= 4)
            e.valuePosition = position + 2 + int64_t(i) * 12 + 8;
        else
            e.valuePosition = base_ + int64_t(get32(p + 8, order_));
        ifd.entries.push_back(e);
    }
    ifd.nextOffset = get32(table.data() + count * 12, order_);
    return true;
}

std::vector<TiffIfd> TiffReader::readChain(uint32_t firstOffset, Refusal *why)
{
    std::vector<TiffIfd> chain;
    std::set<uint32_t> seen;
    uint32_t offset = firstOffset;
    while (offset != 0 && int(chain.size()) < kMaxChain) {
        // Links 8 -> 200 -> 8 end the chain with two directories; those already read are kept.
        if (!seen.insert(offset).second) {
            refuse(why, 0, "IFD link %u leads back to a directory already read", offset);
            break;
        }
        TiffIfd ifd;
        if (!readIfd(offset, ifd, why))
            break;
        offset = ifd.nextOffset;
        chain.push_back(std::move(ifd));
    }
    return chain;
}

uint32_t TiffReader::offsetValue(const TiffEntry &e) const
{
    // A SHORT fills the first two of the four bytes. Read as 32 bits, a big-endian 8 would come
    // out as 524288.
    if (e.type == 3 || e.type == 8)
        return get16(e.raw, order_);
    return get32(e.raw, order_);
}

bool TiffReader::readUInts(const TiffEntry &e, std::vector<uint32_t> &out, uint32_t maxCount)
{
    out.clear();
    const uint32_t size = TiffEntry::typeSize(e.type);
    const bool integer = e.type == 1 || e.type == 3 || e.type == 4 || e.type == 6 || e.type == 7 ||
        e.type == 8 || e.type == 9 || e.type == 13;
    // The count is limited before anything is read or allocated, so a damaged entry cannot ask for
    // a huge array.
    if (!integer || e.count == 0 || e.count > maxCount)
        return false;
    std::vector<uint8_t> bytes = stream_.readRange(e.valuePosition, e.byteLength());
    if (bytes.empty())
        return false;
    out.resize(e.count);
    for (uint32_t i = 0; i < e.count; ++i) {
        const uint8_t *p = bytes.data() + size_t(i) * size;
        // Signed types are not sign-extended: a one-byte -1 comes out as 255.
        switch (size) {
        case 1: out[i] = p[0]; break;
        case 2: out[i] = get16(p, order_); break;
        default: out[i] = get32(p, order_); break;
        }
    }
    return true;
}

bool TiffReader::readUInt(const TiffEntry &e, uint32_t &value)
{
    std::vector<uint32_t> values;
    // On failure value keeps what the caller put there, which lets callers preset a default. An
    // array gives its first element.
    if (!readUInts(e, values, 65536) || values.empty())
        return false;
    value = values[0];
    return true;
}

std::string TiffReader::readText(const TiffEntry &e, uint32_t maxLength)
{
    if ((e.type != 2 && e.type != 7 && e.type != 1) || e.count == 0)
        return {};
    // Long text is cut, not refused as in readUInts. The accepted types all have one byte per
    // value, so the count is also the byte length.
    const uint32_t length = std::min(e.count, maxLength);
    std::vector<uint8_t> bytes = stream_.readRange(e.valuePosition, length);
    std::string text(bytes.begin(), bytes.end());
    const size_t zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

bool TiffReader::readRationals(const TiffEntry &e, std::vector<double> &out, uint32_t maxCount)
{
    out.clear();
    if ((e.type != 5 && e.type != 10) || e.count == 0 || e.count > maxCount)
        return false;
    std::vector<uint8_t> bytes = stream_.readRange(e.valuePosition, e.byteLength());
    if (bytes.empty())
        return false;
    for (uint32_t i = 0; i < e.count; ++i) {
        const uint32_t n = get32(bytes.data() + i * 8, order_);
        const uint32_t d = get32(bytes.data() + i * 8 + 4, order_);
        // A zero denominator gives 0.0 instead of a division by zero. Type 10 reinterprets the
        // same bits as signed, so 0xFFFFFFFF over 2 is -0.5.
        if (e.type == 5)
            out.push_back(d ? double(n) / double(d) : 0.0);
        else
            out.push_back(d ? double(int32_t(n)) / double(int32_t(d)) : 0.0);
    }
    return true;
}

} // namespace korvel
