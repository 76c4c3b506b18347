// The EXIF capture callback and tag store, driven with hand-made entry bytes.

#include "engine/raw/exif_parser_callback.h"
#include "engine/raw/exif_tag_store.h"
#include "engine/raw/korvel_exif.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The TIFF byte-order marks "II" and "MM". Both bytes of each are equal, so the value is the same
// in either order.
constexpr unsigned kLittle = 0x4949;
constexpr unsigned kBig = 0x4D4D;

// Feeds one entry whose value bytes are `value`, with the stream standing at its first byte.
void feed(ExifTagStore &store, int tag, int type, int count, std::vector<uint8_t> value, unsigned order = kLittle,
          int64_t leadingBytes = 0)
{
    // The filler puts the value at a known, non-zero stream position, which is what the maker
    // note's offset is checked against.
    std::vector<uint8_t> data(size_t(leadingBytes), 0xAA);
    data.insert(data.end(), value.begin(), value.end());
    Korvel_buffer_datastream stream(data.data(), data.size());
    stream.seekTo(leadingBytes, 0);
    // `count` is passed as given and need not match the bytes supplied, which lets tests describe
    // cut-off or negative-length entries.
    exifParserCallback(&store, tag, type, count, order, &stream, 12345);
}

// The length is explicit because the texts contain zero bytes, at which a plain C string would
// end.
std::vector<uint8_t> bytesOf(const char *text, size_t length) { return std::vector<uint8_t>(text, text + length); }

// Integers of every width end up in 32-bit signed elements. The same bytes FF FF become 65535 as
// the unsigned type 3 and -1 as the signed type 8.
TEST(ExifCapture, IntegerTypesAndSignExtension)
{
    ExifTagStore store;
    feed(store, 1, 3, 2, {0xFF, 0xFF, 0x01, 0x00});
    feed(store, 2, 8, 1, {0xFF, 0xFF});
    feed(store, 3, 6, 2, {0x80, 0x7F});
    // The unsigned 32-bit maximum does not fit a signed element and keeps its bit pattern, so it
    // reads back as -1; 0x80000000 likewise comes out negative.
    feed(store, 4, 4, 1, {0xFF, 0xFF, 0xFF, 0xFF});
    feed(store, 5, 1, 2, {0x00, 0xFE});
    feed(store, 6, 4, 1, {0x00, 0x00, 0x00, 0x80});
    EXPECT_EQ(store.tags[1].ints, (QVector<qint32>{65535, 1}));
    EXPECT_EQ(store.tags[2].ints, QVector<qint32>{-1});
    EXPECT_EQ(store.tags[3].ints, (QVector<qint32>{-128, 127}));
    EXPECT_EQ(store.tags[4].ints, QVector<qint32>{-1});
    EXPECT_EQ(store.tags[5].ints, (QVector<qint32>{0, 254}));
    EXPECT_LT(store.tags[6].ints[0], 0);
    for (quint32 key : {1u, 2u, 3u, 4u, 5u}) {
        // An entry fills just the container that suits its type, and kind() reports which one.
        EXPECT_TRUE(store.tags[key].reals.isEmpty());
        EXPECT_TRUE(store.tags[key].bytes.isEmpty());
        EXPECT_TRUE(store.tags[key].text.isNull());
        EXPECT_EQ(store.tags[key].kind(), ExifInteger);
    }
}

TEST(ExifCapture, RationalsFloatsAndDoubles)
{
    ExifTagStore store;
    // The first pair is 4294967295 / 1, which must not turn negative in an unsigned rational. The
    // second is 5 / 0, and a zero denominator gives 0.0 instead of an infinity.
    feed(store, 1, 5, 2, {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0});
    // Type 10 is signed, so the same leading bytes now mean -1, and -1 / 2 gives -0.5.
    feed(store, 2, 10, 1, {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0});
    feed(store, 3, 10, 1, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
    // The bit pattern 0x3FC00000 is 1.5, as is 0x3FF8000000000000 for the doubles. 1.5 is exact in
    // binary, so plain equality is enough.
    feed(store, 4, 11, 1, {0x00, 0x00, 0xC0, 0x3F});
    feed(store, 5, 12, 1, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F});
    feed(store, 6, 12, 1, {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}, kBig);
    EXPECT_EQ(store.tags[1].reals, (QVector<double>{4294967295.0, 0.0}));
    EXPECT_EQ(store.tags[2].reals, QVector<double>{-0.5});
    EXPECT_EQ(store.tags[3].reals, QVector<double>{0.0});
    EXPECT_EQ(store.tags[4].reals, QVector<double>{1.5});
    EXPECT_EQ(store.tags[5].reals, QVector<double>{1.5});
    EXPECT_EQ(store.tags[6].reals, QVector<double>{1.5});
    EXPECT_EQ(store.tags[6].kind(), ExifReal);
}

TEST(ExifCapture, BigEndianEqualsByteSwappedLittleEndian)
{
    ExifTagStore little, big;
    feed(little, 1, 3, 1, {0x34, 0x12});
    feed(big, 1, 3, 1, {0x12, 0x34}, kBig);
    // 0x92345678 has its top bit set, so the sign must survive the swap as well.
    feed(little, 2, 9, 1, {0x78, 0x56, 0x34, 0x92});
    feed(big, 2, 9, 1, {0x92, 0x34, 0x56, 0x78}, kBig);
    // Numerator and denominator are swapped separately, not as one eight-byte value; both forms
    // give 3 / 4.
    feed(little, 3, 5, 1, {3, 0, 0, 0, 4, 0, 0, 0});
    feed(big, 3, 5, 1, {0, 0, 0, 3, 0, 0, 0, 4}, kBig);
    for (quint32 key : {1u, 2u, 3u}) {
        EXPECT_EQ(little.tags[key].ints, big.tags[key].ints) << key;
        EXPECT_EQ(little.tags[key].reals, big.tags[key].reals) << key;
    }
}

TEST(ExifCapture, TextAndUndefined)
{
    ExifTagStore store;
    feed(store, 36867, 2, 20, bytesOf("2026:12:15 04:31:21\0", 20));
    // The text stops at the first zero byte, while the count still gives all 6 bytes of the entry.
    feed(store, 2, 2, 6, bytesOf("ab\0cd\0", 6));
    feed(store, 3, 7, 3, {1, 2, 3});
    EXPECT_EQ(store.tags[36867].text, QString("2026:12:15 04:31:21"));
    EXPECT_EQ(store.tags[36867].kind(), ExifText);
    EXPECT_EQ(store.tags[2].text, QString("ab"));
    EXPECT_EQ(store.tags[2].count, 6);
    // Undefined data is stored with one extra zero byte, so 3 bytes become 4.
    EXPECT_EQ(store.tags[3].bytes, QByteArray("\x01\x02\x03\x00", 4));
    EXPECT_EQ(store.tags[3].kind(), ExifBytes);
}

// Numeric bytes past the end of the stream read as 0xFF: the lone 0x01 of the LONG becomes
// 0xFFFFFF01, and the absent SHORT becomes 65535. Text merely ends where its bytes do.
TEST(ExifCapture, MissingBytesReadAsAllOnesOrZero)
{
    ExifTagStore store;
    feed(store, 1, 3, 2, {0x01, 0x00});       // second SHORT missing
    feed(store, 2, 4, 1, {0x01});             // LONG with three bytes missing
    feed(store, 3, 2, 4, bytesOf("ab", 2));   // ASCII cut short
    EXPECT_EQ(store.tags[1].ints, (QVector<qint32>{1, 65535}));
    EXPECT_EQ(store.tags[2].ints, QVector<qint32>{qint32(0xFFFFFF01u)});
    EXPECT_EQ(store.tags[3].text, QString("ab"));
}

TEST(ExifCapture, KeyMaskingAndReplacement)
{
    ExifTagStore store;
    // The 0x100000 bit is dropped from the key, so this lands on 306.
    feed(store, 0x100000 + 306, 3, 1, {7, 0});
    ASSERT_TRUE(store.tags.contains(306));
    EXPECT_EQ(store.tags[306].tag, 306);
    // A repeated tag replaces the whole entry: the integers from the first feed must not linger
    // beside the new text.
    feed(store, 306, 2, 3, bytesOf("ab\0", 3));
    EXPECT_TRUE(store.tags[306].ints.isEmpty());
    EXPECT_EQ(store.tags[306].text, QString("ab"));
    EXPECT_EQ(store.tags[306].type, 2);
    // The 0x10000 bit is kept, so this is a separate entry under 65842 and the map holds two.
    feed(store, 0x10000 + 306, 3, 1, {1, 0});
    EXPECT_EQ(store.tags.size(), 2);
}

TEST(ExifCapture, CountLimits)
{
    ExifTagStore store;
    // An entry without elements is not stored at all.
    feed(store, 1, 3, 0, {});
    EXPECT_FALSE(store.tags.contains(1));
    feed(store, 2, 1, 65536, std::vector<uint8_t>(65536, 9));
    EXPECT_EQ(store.tags[2].ints.size(), 65536);
    // 65536 elements is the largest count accepted. One more is ignored as a whole, so the earlier
    // entry stays with its count and its nines.
    feed(store, 2, 1, 65537, std::vector<uint8_t>(65537, 1));
    EXPECT_EQ(store.tags[2].count, 65536);
    EXPECT_EQ(store.tags[2].ints[0], 9);
    feed(store, 3, -1, 1, {1});
    // Types without a decoder still leave an entry with its count, but no value, and kind() is
    // ExifNone.
    feed(store, 4, 13, 1, {1, 2, 3, 4});
    feed(store, 5, 99, 1, {1});
    for (quint32 key : {4u, 5u}) {
        const ExifValue v = store.tags.value(key);
        EXPECT_EQ(v.count, 1);
        EXPECT_TRUE(v.ints.isEmpty() && v.reals.isEmpty() && v.bytes.isEmpty() && v.text.isNull());
    }
    EXPECT_EQ(store.tags.value(4).kind(), ExifNone);
}

TEST(ExifCapture, MakerNoteKeptApartWithItsFilePosition)
{
    ExifTagStore store;
    // At 100000 bytes the note is longer than the element limit for ordinary tags, which does not
    // apply to it.
    std::vector<uint8_t> note(100000);
    for (size_t i = 0; i < note.size(); ++i)
        note[i] = uint8_t(i * 7);
    feed(store, 37500, 7, int(note.size()), note, kLittle, 692);
    EXPECT_FALSE(store.tags.contains(37500));
    EXPECT_EQ(store.makerNoteOffset, 692);
    ASSERT_EQ(store.makerNote.size(), 100000);
    EXPECT_EQ(uint8_t(store.makerNote[99999]), note[99999]);
    // A later note replaces the earlier bytes and position instead of being appended.
    feed(store, 37500, 7, 2, {5, 6}, kLittle, 40);
    EXPECT_EQ(store.makerNote, QByteArray("\x05\x06", 2));
    EXPECT_EQ(store.makerNoteOffset, 40);
    // A negative count is treated as no data: the note becomes empty, yet the position is still
    // recorded.
    feed(store, 37500, 7, -5, {}, kLittle, 41);
    EXPECT_TRUE(store.makerNote.isEmpty());
    EXPECT_EQ(store.makerNoteOffset, 41);
    // Only undefined data under this tag counts as a maker note. As text it goes to the tag map
    // and leaves the note's offset alone.
    feed(store, 37500, 2, 3, bytesOf("ab\0", 3));
    EXPECT_EQ(store.tags.value(37500).text, QString("ab"));
    EXPECT_EQ(store.makerNoteOffset, 41);
}

TEST(ExifCapture, UserComments)
{
    struct Case {
        std::vector<uint8_t> value;
        int type;
        QString text;
    };
    // An eight-byte prefix names the encoding. When it is recognised, the entry changes from type
    // 7 to 2 and the text follows; a prefix cut to 7 bytes or made of zeros leaves the type at 7.
    // UNICODE text is read here as little-endian 16-bit units up to a zero unit, so the "x" behind
    // it is dropped.
    const std::vector<Case> cases = {
        {bytesOf("ASCII\0\0\0Hello", 13), 2, "Hello"},
        {bytesOf("ASCII\0\0\0", 8), 2, ""},
        {bytesOf("ASCII\0\0", 7), 7, QString()},
        {bytesOf("UNICODE\0h\0i\0\0\0x\0", 16), 2, "hi"},
        {bytesOf("UNICODE\0h\0i\0", 12), 2, "hi"},
        {bytesOf("\0\0\0\0\0\0\0\0abc", 11), 7, QString()},
    };
    for (const Case &c : cases) {
        ExifTagStore store;
        feed(store, 37510, 7, int(c.value.size()), c.value);
        const ExifValue v = store.tags.value(37510);
        // A null QString compares equal to an empty one, so the type is what tells a comment with
        // no text from an unrecognised one.
        EXPECT_EQ(v.type, c.type);
        EXPECT_EQ(v.text, c.text);
        EXPECT_EQ(v.count, int(c.value.size()));
        // The raw bytes, prefix and closing zero included, stay available even when text was
        // extracted.
        EXPECT_EQ(v.bytes.size(), int(c.value.size()) + 1);
    }
}

TEST(ExifTagStore, ClearLeavesEarlierCopiesIntact)
{
    ExifTagStore store;
    feed(store, 306, 2, 3, bytesOf("ab\0", 3));
    feed(store, 37500, 7, 2, {1, 2}, kLittle, 10);
    // The copy must hold its own values, since callers may keep one while the reader is recycled.
    const ExifTagStore copy = store;
    store.clear();
    EXPECT_TRUE(store.tags.isEmpty());
    EXPECT_TRUE(store.makerNote.isEmpty());
    EXPECT_EQ(store.makerNoteOffset, 0);
    EXPECT_EQ(copy.tags.value(306).text, QString("ab"));
    EXPECT_EQ(copy.makerNoteOffset, 10);
    EXPECT_EQ(store.tags.value(306).kind(), ExifNone);
    // value() returns a default entry without adding it, whereas operator[] on a missing key would
    // insert one.
    EXPECT_TRUE(store.tags.isEmpty());
}

TEST(KorvelExif, Cr3BlockEmptyWithoutRecordAndStreamRestored)
{
    Korvel_EXIF reader(0);
    EXPECT_TRUE(reader.readCr3TiffBlock().empty());
    std::vector<uint8_t> data(64);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    auto stream = std::make_unique<Korvel_buffer_datastream>(data.data(), data.size());
    Korvel_abstract_datastream *raw = stream.get();
    reader.imgdata.input = raw;
    raw->seekTo(5, 0);
    // A zero position or a zero length each mean that there is no block.
    reader.imgdata.tiff_blocks[0] = {0, 10};
    EXPECT_TRUE(reader.readCr3TiffBlock().empty());
    reader.imgdata.tiff_blocks[0] = {10, 0};
    EXPECT_TRUE(reader.readCr3TiffBlock().empty());
    // The block runs from 60 to 68 in a 64-byte stream: the four bytes present are returned and
    // the rest is filled with zeros.
    reader.imgdata.tiff_blocks[0] = {60, 8};
    const std::vector<unsigned char> block = reader.readCr3TiffBlock();
    EXPECT_EQ(block, (std::vector<unsigned char>{60, 61, 62, 63, 0, 0, 0, 0}));
    // The read puts the stream back where it stood, so it can be made in the middle of other
    // parsing.
    EXPECT_EQ(raw->streamPosition(), 5);
    // A length greater than the whole stream gives nothing, instead of a mostly padded block.
    reader.imgdata.tiff_blocks[0] = {8, 1000};
    EXPECT_TRUE(reader.readCr3TiffBlock().empty());
    // The stream belongs to the local unique_ptr, which is destroyed before the reader, so the
    // borrowed pointer is taken back first.
    reader.imgdata.input = nullptr;
}

TEST(KorvelExif, RecycleOnFreshReaderKeepsSelector)
{
    Korvel_EXIF reader(0);
    reader.imgdata.params.frame_selector = 1;
    reader.exifStore.makerNoteOffset = 3;
    // Works with no file open: the store is cleared and the caller's selector is kept.
    reader.recycleRaw();
    EXPECT_EQ(reader.exifStore.makerNoteOffset, 0);
    EXPECT_EQ(reader.imgdata.params.frame_selector, 1);
    EXPECT_NE(reader.open_file(L"/nonexistent/file.CR2"), 0);
    // Deleting through the base pointer relies on Korvel having a virtual destructor.
    Korvel *base = new Korvel_EXIF(0);
    delete base;
}

} // namespace
