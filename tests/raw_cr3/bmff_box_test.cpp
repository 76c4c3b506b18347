// ISO BMFF box walking: header forms of ISO/IEC 14496-12 and the bounds on hostile sizes.

#include "bmff/bmff_box.h"
#include "io/datastream.h"

#include <gtest/gtest.h>

#include <string>

using namespace korvel::bmff;

namespace {

// Box bytes are assembled in memory and walked by listBoxes over a range of the stream, with
// listChildren going one level down. The builders write big-endian sizes that count the 8-byte
// header, and the tests write sizes of their own where another form or a fault is needed.
// PayloadReader is tested separately on a plain array.
void be32(std::string &s, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        s.push_back(char(v >> (8 * i)));
}

std::string box(const char *type, const std::string &payload)
{
    std::string s;
    be32(s, uint32_t(8 + payload.size()));
    s += type;
    return s + payload;
}

// A wrong result does not stop the caller, so a test that indexes the list has to assert its
// length first.
std::vector<Box> walk(const std::string &bytes, WalkResult expected)
{
    Korvel_buffer_datastream stream(bytes.data(), bytes.size());
    korvel::ByteSource src(stream);
    std::vector<Box> out;
    EXPECT_EQ(listBoxes(src, 0, src.size(), out), expected);
    return out;
}

} // namespace

TEST(BmffBoxes, ReadsCompactLargeSizeUuidAndToEndForms)
{
    std::string large;
    // Size 1 points to the 64-bit size after the type: high word 0, low word 20, for a 16-byte
    // header and 4 bytes of data.
    be32(large, 1);
    large += "mdat";
    be32(large, 0);
    be32(large, 16 + 4);
    large += "DATA";
    std::string uuid = box("uuid", std::string("\x85\xc0\xb6\x87\x82\x0f\x11\xe0\x81\x11\xf4\xce\x46\x2b\x6a\x48", 16) + "xy");
    std::string toEnd;
    be32(toEnd, 0);
    toEnd += "free123";
    const std::string file = box("ftyp", "crx ") + large + uuid + toEnd;
    const std::vector<Box> boxes = walk(file, WalkResult::Ok);
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].type, fourcc("ftyp"));
    EXPECT_EQ(boxes[1].headerSize, 16u);
    EXPECT_EQ(boxes[1].payloadSize(), 4u);
    const uint8_t canon[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                               0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
    EXPECT_TRUE(boxes[2].isUuid(canon));
    EXPECT_EQ(boxes[2].headerSize, 24u);
    EXPECT_EQ(boxes[2].payloadSize(), 2u);
    EXPECT_EQ(boxes[3].size, 11u);  // size 0 runs to the end
    EXPECT_EQ(boxes[3].end(), file.size());
}

TEST(BmffBoxes, RefusesSizesThatBreakTheParent)
{
    struct Case
    {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"size below header", [] { std::string s; be32(s, 7); return s + "free1234"; }()},
        {"size past end", [] { std::string s; be32(s, 100); return s + "free1234"; }()},
        {"largesize past end", [] { std::string s; be32(s, 1); s += "mdat"; be32(s, 0x7fffffff); be32(s, 0); return s; }()},
        {"largesize below header", [] { std::string s; be32(s, 1); s += "mdat"; be32(s, 0); be32(s, 12); return s; }()},
        {"truncated largesize", [] { std::string s; be32(s, 1); return s + "mdat" + "abc"; }()},
        {"uuid shorter than its user type", box("uuid", "short")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The valid box in front means the refusal has to come from the second one.
        walk(box("ftyp", "crx ") + c.bytes, WalkResult::BadBox);
    }
}

TEST(BmffBoxes, ChildrenStayInsideTheirParentAndCountIsBounded)
{
    // A child claiming more than its parent holds is refused even though the file is longer.
    std::string inner;
    be32(inner, 64);
    inner += "trak";
    const std::string file = box("moov", inner) + std::string(100, '\0');
    Korvel_buffer_datastream stream(file.data(), file.size());
    korvel::ByteSource src(stream);
    std::vector<Box> top;
    // The range ends with moov, 8 + 8 = 16, which keeps the zeros behind it from being read as
    // boxes.
    ASSERT_EQ(listBoxes(src, 0, 16, top), WalkResult::Ok);
    std::vector<Box> kids;
    // The child starts at 8 and claims 64 bytes, ending at 72: inside the 116-byte file but past
    // the parent's end at 16.
    EXPECT_EQ(listChildren(src, top[0], 0, kids), WalkResult::BadBox);

    std::string many;
    // The inclusive bound makes one box more than the limit.
    for (size_t i = 0; i <= kMaxChildren; ++i)
        many += box("free", "");
    walk(many, WalkResult::TooMany);

    std::vector<Box> none;
    EXPECT_EQ(listChildren(src, top[0], 9, none), WalkResult::BadBox);  // skip beyond payload
}

TEST(BmffPayloadReader, ReadsBigEndianAndFlagsOutOfRangeReads)
{
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    PayloadReader r(bytes, sizeof bytes);
    EXPECT_EQ(r.u16(0), 0x0102);
    EXPECT_EQ(r.u32(1), 0x02030405u);
    EXPECT_EQ(r.u64(1), 0x0203040506070809ull);
    EXPECT_FALSE(r.failed());
    // Needs bytes 6 to 9 of an array ending at 8; failed() is what tells this 0 from a stored one.
    EXPECT_EQ(r.u32(6), 0u);
    EXPECT_TRUE(r.failed());
    // Offset plus length wraps round to 1, so a bounds check that simply adds them would let this
    // read through.
    EXPECT_EQ(r.bytes(size_t(-1), 2), nullptr);
}
