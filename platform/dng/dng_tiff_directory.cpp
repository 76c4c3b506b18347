/*
 * Collects tag values and data blobs, lays them out and writes them as one TIFF file. The typed
 * Add methods turn their values into bytes and go through Add, which keeps one entry per tag.
 * Write computes the positions in a first pass and puts the bytes in a second; both must step over
 * directories, values and padding alike, because the offsets stored in the file come from the
 * plan. Blobs follow the directories, each put by its callback, which must produce exactly the
 * size declared for it.
 */
#include "dng_tiff_directory.h"

#include "dng_exception.h"
#include "dng_stream.h"

#include <algorithm>
#include <cstring>

// bytesOf and the reference filling in Write copy numbers as they lie in memory, so host order
// must equal file order.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the TIFF writer assumes a little-endian host");

namespace {

template <typename T>
std::vector<uint8_t> bytesOf(const std::vector<T> &values)
{
    std::vector<uint8_t> out(values.size() * sizeof(T));
    // data() of an empty vector may be null, which memcpy must not be given even for 0 bytes.
    if (!values.empty())
        std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// Rounds up to an even position, since TIFF values begin on a word boundary: 13 becomes 14 and 14
// stays.
uint64_t even(uint64_t x)
{
    return (x + 1) & ~uint64_t(1);
}

} // namespace

void dng_tiff_layout::Directory::Add(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> data)
{
    // Multiplied in 64 bits so that a large count cannot wrap round to a matching size. A type of
    // unknown size counts as 0 bytes and passes only with empty data.
    if (uint64_t(TiffTypeSize(type)) * count != data.size())
        ThrowProgramError("TIFF entry size mismatch");
    for (auto &e : fEntries)
        if (e.tag == tag) {
            // Adding a tag again replaces its value and drops any references it held.
            e = Entry{tag, type, count, std::move(data), {}};
            return;
        }
    fEntries.push_back(Entry{tag, type, count, std::move(data), {}});
}

void dng_tiff_layout::Directory::AddBytes(uint16_t tag, const std::vector<uint8_t> &values, uint16_t type)
{
    Add(tag, type, uint32_t(values.size()), values);
}

void dng_tiff_layout::Directory::AddShorts(uint16_t tag, const std::vector<uint16_t> &values)
{
    Add(tag, ttTiffShort, uint32_t(values.size()), bytesOf(values));
}

void dng_tiff_layout::Directory::AddLongs(uint16_t tag, const std::vector<uint32_t> &values)
{
    Add(tag, ttLong, uint32_t(values.size()), bytesOf(values));
}

void dng_tiff_layout::Directory::AddRationals(uint16_t tag, const std::vector<dng_urational> &values)
{
    // Each rational becomes two 32-bit units, but the count stays the number of rationals: two
    // values give count 2 and 16 bytes.
    std::vector<uint32_t> raw;
    for (const auto &r : values) {
        raw.push_back(r.n);
        raw.push_back(r.d);
    }
    Add(tag, ttRational, uint32_t(values.size()), bytesOf(raw));
}

void dng_tiff_layout::Directory::AddSRationals(uint16_t tag, const std::vector<dng_srational> &values)
{
    std::vector<int32_t> raw;
    for (const auto &r : values) {
        raw.push_back(r.n);
        raw.push_back(r.d);
    }
    Add(tag, ttSRational, uint32_t(values.size()), bytesOf(raw));
}

void dng_tiff_layout::Directory::AddFloats(uint16_t tag, const std::vector<float> &values)
{
    Add(tag, ttFloat, uint32_t(values.size()), bytesOf(values));
}

void dng_tiff_layout::Directory::AddText(uint16_t tag, const std::string &text, bool withByteFallback)
{
    std::vector<uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x80; });
    // Taken before the call, because data is moved from while the arguments are evaluated, in no
    // fixed order.
    const uint32_t count = uint32_t(data.size());
    Add(tag, (ascii || !withByteFallback) ? ttAscii : ttTiffByte, count, std::move(data));
}

void dng_tiff_layout::Directory::AddRefs(uint16_t tag, const std::vector<Ref> &refs)
{
    // Zero bytes hold the place of the positions, so the entry has its final size when Write lays
    // out the file.
    Add(tag, ttLong, uint32_t(refs.size()), std::vector<uint8_t>(refs.size() * 4));
    for (auto &e : fEntries)
        if (e.tag == tag)
            e.refs = refs;
}

bool dng_tiff_layout::Directory::Has(uint16_t tag) const
{
    return std::any_of(fEntries.begin(), fEntries.end(), [tag](const Entry &e) { return e.tag == tag; });
}

uint32_t dng_tiff_layout::AddDirectory()
{
    fDirectories.emplace_back();
    return uint32_t(fDirectories.size() - 1);
}

uint32_t dng_tiff_layout::AddBlob(uint64_t size, std::function<void(dng_stream &)> writer)
{
    fBlobs.push_back(Blob{size, std::move(writer)});
    return uint32_t(fBlobs.size() - 1);
}

void dng_tiff_layout::Write(dng_stream &stream)
{
    // TIFF wants a directory's entries in ascending tag order.
    for (auto &dir : fDirectories)
        std::sort(dir.fEntries.begin(), dir.fEntries.end(),
                  [](const Directory::Entry &a, const Directory::Entry &b) { return a.tag < b.tag; });

    // Positions: header, directories with their values, then the blobs.
    std::vector<uint64_t> dirPos(fDirectories.size()), blobPos(fBlobs.size());
    uint64_t pos = 8;
    for (size_t d = 0; d < fDirectories.size(); ++d) {
        dirPos[d] = pos;
        // Entry count, 12 bytes per entry and the next-directory offset. With 3 entries that is 42
        // bytes, so the values of the first directory begin at 8 + 42 = 50.
        pos += 2 + 12 * uint64_t(fDirectories[d].fEntries.size()) + 4;
        for (const auto &e : fDirectories[d].fEntries)
            if (e.data.size() > 4)
                pos = even(pos + e.data.size());
    }
    for (size_t b = 0; b < fBlobs.size(); ++b) {
        blobPos[b] = pos;
        pos = even(pos + fBlobs[b].size);
    }
    // Checked before anything is written; the casts of positions to 32 bits below rely on it.
    if (pos > UINT32_MAX)
        ThrowDngError(dng_error_unknown, "File too large for TIFF");

    stream.SetLittleEndian();
    stream.SetWritePosition(0);
    const uint8_t header[4] = {'I', 'I', 42, 0};
    stream.Put(header, 4);
    stream.Put_uint32(fDirectories.empty() ? 0 : uint32_t(dirPos[0]));

    for (size_t d = 0; d < fDirectories.size(); ++d) {
        auto &entries = fDirectories[d].fEntries;
        for (auto &e : entries)
            for (size_t i = 0; i < e.refs.size(); ++i) {
                // Directories and blobs are numbered separately, so the flag picks the table.
                // Filling in the bytes changes no size, and the layout stands.
                const uint32_t at = uint32_t(e.refs[i].directory ? dirPos.at(e.refs[i].index) : blobPos.at(e.refs[i].index));
                std::memcpy(e.data.data() + 4 * i, &at, 4);
            }
        // Values too long for their entry start right after the directory's fixed part; valuePos
        // must advance just as the loop that puts them does.
        uint64_t valuePos = dirPos[d] + 2 + 12 * uint64_t(entries.size()) + 4;
        stream.Put_uint16(uint16_t(entries.size()));
        for (const auto &e : entries) {
            stream.Put_uint16(e.tag);
            stream.Put_uint16(e.type);
            stream.Put_uint32(e.count);
            if (e.data.size() <= 4) {
                // Short values sit in the entry itself, first byte first and zero filled: the
                // SHORT 7 is stored as 07 00 00 00.
                uint8_t inline4[4] = {};
                if (!e.data.empty())
                    std::memcpy(inline4, e.data.data(), e.data.size());
                stream.Put(inline4, 4);
            } else {
                stream.Put_uint32(uint32_t(valuePos));
                valuePos = even(valuePos + e.data.size());
            }
        }
        // A next-directory offset of 0 ends the chain, so later directories are reached only
        // through references.
        stream.Put_uint32(0);
        for (const auto &e : entries)
            if (e.data.size() > 4) {
                stream.Put(e.data.data(), uint32_t(e.data.size()));
                // Matches the rounding by even() in the plan.
                if (e.data.size() & 1)
                    stream.Put_uint8(0);
            }
    }
    for (size_t b = 0; b < fBlobs.size(); ++b) {
        // The offsets are already in the file by now, so a stream that is not where the plan put
        // this blob would leave them pointing at the wrong bytes.
        if (stream.Position() != blobPos[b])
            ThrowProgramError("TIFF layout mismatch");
        fBlobs[b].writer(stream);
        if (stream.Position() != blobPos[b] + fBlobs[b].size)
            ThrowProgramError("TIFF blob size mismatch");
        if (fBlobs[b].size & 1)
            stream.Put_uint8(0);
    }
    stream.Flush();
}
