/*
 * Feeds hand-built TIFF bytes to the DNG parser and checks both what it reads and how it refuses
 * bad input. TiffBuilder turns lists of fields into a complete file, and parse() runs those bytes
 * through a dng_stream and dng_info and hands back the resulting Exif object. The tests either
 * compare that object's contents, or corrupt the bytes and expect a dng_exception. One further
 * test exercises the stream's own bounds check without any TIFF structure.
 */
#include "dng_exception.h"
#include "dng_host.h"
#include "dng_info.h"
#include "dng_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds TIFF files byte by byte in either byte order, independent of the kit.
class TiffBuilder
{
public:
    explicit TiffBuilder(bool big) : fBig(big) {}

    struct Field
    {
        uint16_t tag, type;
        // Counts values of the given type, not bytes: a rational has count 1 although its value
        // holds 8 bytes.
        uint32_t count;
        std::vector<uint8_t> value; // already in file byte order
    };

    std::vector<uint8_t> u16(uint32_t v) const
    {
        return fBig ? std::vector<uint8_t>{uint8_t(v >> 8), uint8_t(v)} : std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)};
    }
    std::vector<uint8_t> u32(uint32_t v) const
    {
        std::vector<uint8_t> b(4);
        // Step i takes the i-th lowest byte, so 800 becomes 20 03 00 00 in little-endian order and
        // 00 00 03 20 in big-endian order.
        for (int i = 0; i < 4; ++i)
            b[fBig ? 3 - i : i] = uint8_t(v >> (8 * i));
        return b;
    }
    Field ascii(uint16_t tag, const std::string &s) const
    {
        std::vector<uint8_t> v(s.begin(), s.end());
        // The terminating NUL is part of a TIFF ASCII value and is included in its count, so
        // "Canon" has count 6.
        v.push_back(0);
        return {tag, 2, uint32_t(v.size()), v};
    }
    Field rational(uint16_t tag, uint32_t n, uint32_t d) const
    {
        auto v = u32(n);
        auto dd = u32(d);
        v.insert(v.end(), dd.begin(), dd.end());
        return {tag, 5, 1, v};
    }
    // The value is a placeholder, 0xEE followed by an index into the list given to build(), which
    // swaps in the real offset. No other two-byte value may start with 0xEE, and the index must
    // fit in one byte.
    Field pointer(uint16_t tag, uint32_t ifdIndex) const { return {tag, 4, 1, {uint8_t(0xEE), uint8_t(ifdIndex)}}; }

    // IFDs are laid out one after another from offset 8; pointer fields are patched.
    std::vector<uint8_t> build(const std::vector<std::vector<Field>> &ifds) const
    {
        std::vector<uint8_t> out = {uint8_t(fBig ? 'M' : 'I'), uint8_t(fBig ? 'M' : 'I')};
        append(out, u16(42));
        append(out, u32(8));
        std::vector<uint32_t> positions;
        uint32_t pos = 8;
        // The first pass only computes where each IFD will start, because a pointer may refer to
        // an IFD that is written later. In cr2Like(), IFD0 takes 90 bytes of table and 66 of
        // values, so IFD 1 starts at 8 + 156 = 164.
        for (const auto &ifd : ifds) {
            positions.push_back(pos);
            pos += 2 + 12 * uint32_t(ifd.size()) + 4;
            // Values over four bytes live after the table, padded to even length. This must match
            // the padding in the second pass, or the pointers would miss their IFDs.
            for (const auto &f : ifd)
                if (f.value.size() > 4 && f.value[0] != 0xEE)
                    pos += uint32_t(f.value.size() + 1) & ~1u;
        }
        for (const auto &ifd : ifds) {
            // Out-of-line values start right after this IFD's entry count, its 12-byte entries and
            // the 4-byte next-IFD offset.
            uint32_t valuePos = uint32_t(out.size()) + 2 + 12 * uint32_t(ifd.size()) + 4;
            std::vector<uint8_t> values;
            append(out, u16(uint32_t(ifd.size())));
            for (const auto &f : ifd) {
                append(out, u16(f.tag));
                append(out, u16(f.type));
                append(out, u32(f.count));
                if (f.value.size() == 2 && f.value[0] == 0xEE) {
                    // at() throws std::out_of_range if a test names an IFD that isn't in the list.
                    append(out, u32(positions.at(f.value[1])));
                } else if (f.value.size() <= 4) {
                    std::vector<uint8_t> v = f.value;
                    // Short values sit at the start of the 4-byte slot in both byte orders, so a
                    // big-endian SHORT 800 is stored as 03 20 00 00.
                    v.resize(4);
                    append(out, v);
                } else {
                    append(out, u32(valuePos + uint32_t(values.size())));
                    append(values, f.value);
                    if (values.size() & 1)
                        values.push_back(0);
                }
            }
            // A zero next-IFD offset ends the chain, so later IFDs can be reached only through
            // pointer fields.
            append(out, u32(0));
            append(out, values);
        }
        return out;
    }

private:
    static void append(std::vector<uint8_t> &a, const std::vector<uint8_t> &b) { a.insert(a.end(), b.begin(), b.end()); }
    bool fBig;
};

std::unique_ptr<dng_exif> parse(const std::vector<uint8_t> &bytes)
{
    dng_host host;
    dng_stream stream(bytes.data(), uint32_t(bytes.size()), kDNGStreamInvalidOffset);
    stream.SetReadPosition(0);
    dng_info info;
    info.Parse(host, stream);
    // The move takes ownership out of the local dng_info, which is destroyed on return. Exceptions
    // from Parse pass through to the caller.
    return std::move(info.fExif);
}

std::vector<uint8_t> cr2Like(bool big)
{
    TiffBuilder t(big);
    // One ASCII value holding two NUL-terminated strings, which the parser is expected to split
    // into fCopyright and fCopyright2.
    std::vector<uint8_t> copyright = {'P', 'h', 'o', 't', 'o', 0, 'E', 'd', 0};
    std::vector<uint8_t> gpsVersion = {2, 3, 0, 0};
    // The order of the IFDs matters: pointers 1 and 2 select the Exif and GPS directories by their
    // place in this list.
    return t.build({
        {t.ascii(271, "Canon"), t.ascii(272, "Canon EOS 5D Mark IV"), t.ascii(306, "2023:01:02 03:04:05"),
         t.ascii(315, "Someone"), {33432, 2, 9, copyright}, t.pointer(34665, 1), t.pointer(34853, 2)},
        {t.rational(33434, 1, 125), t.ascii(36867, "2023:01:02 03:04:05"), {37500, 7, 6, {1, 2, 3, 4, 5, 6}},
         {34855, 3, 1, t.u16(800)}},
        {{0, 1, 4, gpsVersion}, t.ascii(1, "N")},
    });
}

TEST(DngInfo, ReadsTheExifOfACr2InBothByteOrders)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        auto exif = parse(cr2Like(big));
        ASSERT_TRUE(exif);
        EXPECT_EQ(exif->fMake.Text(), "Canon");
        EXPECT_EQ(exif->fModel.Text(), "Canon EOS 5D Mark IV");
        EXPECT_TRUE(exif->fDateTime.IsValid());
        EXPECT_EQ(exif->fDateTime.EncodeExif().Text(), "2023:01:02 03:04:05");
        EXPECT_EQ(exif->fArtist.Text(), "Someone");
        EXPECT_EQ(exif->fCopyright.Text(), "Photo");
        EXPECT_EQ(exif->fCopyright2.Text(), "Ed");
        EXPECT_EQ(exif->fExposureTime, dng_urational(1, 125));
        EXPECT_EQ(exif->FindExifEntry(37500), nullptr) << "the maker note is never copied";
        const dng_tiff_entry *iso = exif->FindExifEntry(34855);
        ASSERT_NE(iso, nullptr);
        // 800 is 0x0320, so the big-endian file holds 03 20 and the parser has to swap it to give
        // the same result for both inputs.
        EXPECT_EQ(iso->data, (std::vector<uint8_t>{0x20, 0x03})) << "values are held little-endian";
        ASSERT_EQ(exif->fGPSEntries.size(), 2u);
        EXPECT_EQ(exif->fGPSEntries[0].data, (std::vector<uint8_t>{2, 3, 0, 0}));
    }
}

// With no Exif pointer present, the Exif tags sit directly in IFD0 and must still be picked up,
// while the absent make stays empty.
TEST(DngInfo, ReadsExifTagsFromTheFirstDirectoryOfABlock)
{
    TiffBuilder t(false);
    auto exif = parse(t.build({{t.rational(33434, 1, 50), t.ascii(36867, "2020:02:02 10:00:00")}}));
    EXPECT_TRUE(exif->fMake.IsEmpty());
    EXPECT_EQ(exif->fExposureTime, dng_urational(1, 50));
    EXPECT_NE(exif->FindExifEntry(36867), nullptr);
}

TEST(DngInfo, RejectsWhatIsNotATiffAndSaysWhy)
{
    TiffBuilder t(false);
    std::vector<uint8_t> badPointer = t.build({{t.pointer(34665, 0)}});
    // Offset 18 is the value slot of the first entry: 8 bytes of header, 2 of entry count, then 8
    // of tag, type and count. Writing F0 FF there makes the little-endian offset 0xFFF0, or 65520.
    badPointer[8 + 2 + 8] = 0xF0; // Exif IFD offset far outside
    badPointer[8 + 2 + 9] = 0xFF;
    std::vector<uint8_t> shortPointer = t.build({{t.pointer(34665, 0)}});
    // The type follows the two tag bytes, so changing its low byte from 4 to 3 turns LONG into
    // SHORT.
    shortPointer[8 + 2 + 2] = 3; // the Exif pointer as a SHORT
    const struct
    {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *reason; // a part of the message naming the check
    } cases[] = {
        {"empty", {}, "too short (0 bytes)"},
        {"header cut", {'I', 'I', 42, 0}, "too short (4 bytes)"},
        {"no byte order", {'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0}, "no byte order mark"},
        {"magic 43", {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0}, "bad magic number 43"},
        {"IFD0 past the end", {'I', 'I', 42, 0, 0xFF, 0, 0, 0, 0, 0}, "IFD0 offset 255 outside 8..9"},
        {"entry table past the end", {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF},
         "Directory at 8: 65535 entries run past the end of the 10-byte file"},
        {"Exif pointer outside", badPointer, "Directory offset 65520 outside the"},
        {"Exif pointer not a LONG", shortPointer, "tag 34665 of type 3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parse(c.bytes);
            // Reached only when parse() returns normally, which is a failure for each of these
            // inputs.
            ADD_FAILURE() << "parsed " << c.bytes.size() << " bytes";
        } catch (const dng_exception &e) {
            EXPECT_EQ(e.ErrorCode(), dng_error_bad_format);
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST(DngStream, ReadPastTheEndSaysWhereAndHowMuch)
{
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    dng_stream stream(bytes, sizeof bytes, kDNGStreamInvalidOffset);
    // Two bytes remain after position 4, so a four-byte read has to fail and report the requested
    // size, the position and the stream length.
    stream.SetReadPosition(4);
    try {
        stream.Get_uint32();
        ADD_FAILURE() << "read past the end";
    } catch (const dng_exception &e) {
        EXPECT_EQ(e.ErrorCode(), dng_error_end_of_file);
        EXPECT_STREQ(e.what(), "Unexpected end of file: 4 bytes at 4 of a 6-byte stream");
    }
}

// Returning normally and throwing dng_exception are both acceptable here. Any other exception type
// isn't caught and fails the test.
TEST(DngInfo, TruncatedOrDamagedInputNeverEscapesAsAnythingElse)
{
    const std::vector<uint8_t> good = cr2Like(true);
    // Tries each prefix, from the empty file up to and including the intact one.
    for (size_t n = 0; n <= good.size(); ++n) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
        try {
            parse(cut);
        } catch (const dng_exception &) {
        }
    }
    for (size_t i = 0; i < good.size(); ++i) {
        std::vector<uint8_t> damaged = good;
        // XOR with a nonzero constant guarantees that the byte really changes. Each round starts
        // from a fresh copy, so just one byte is damaged at a time.
        damaged[i] ^= 0xA5;
        try {
            parse(damaged);
        } catch (const dng_exception &) {
        }
    }
}

} // namespace
