/*
 * Checks how a stream of size-and-type boxes is split up and how the colour and parameter-set
 * payloads inside are read. Streams are put together byte by byte, scanned with parseBoxes and
 * searched with findBox, and the payload found is what parseColourBox and hvcCToNalStream take.
 * The scanned boxes point into the stream, so the stream has to outlive them. The last test
 * follows the same path on a stored fixture.
 */
#include "engine/thumbnail/hevc_boxes.h"
#include "thumbnail_fixtures.h"

#include <gtest/gtest.h>

namespace {

// The length is passed apart from the vector so that a case can claim fewer bytes than it holds.
std::vector<uint32_t> typesOf(const std::vector<uint8_t> &stream, uint32_t length)
{
    std::vector<uint32_t> types;
    for (const HevcBox &b : parseBoxes(stream.data(), length))
        types.push_back(b.boxType);
    return types;
}

// Writes the size exactly as given and adds no payload, so a header can state a size that doesn't
// fit what follows. Stopping at type + 4 leaves out the literal's terminator.
std::vector<uint8_t> rawHeader(uint32_t size, const char (&type)[5])
{
    std::vector<uint8_t> out;
    appendBe32(out, size);
    out.insert(out.end(), type, type + 4);
    return out;
}

TEST(HevcBoxes, ScanRecordsBoxesInOrderWithPayloadPositions)
{
    const std::vector<uint8_t> stream = concat({box("hvcC", std::vector<uint8_t>(30, 1)), box("free", {7}),
                                                box("IMGD", {1, 2, 3, 4, 5})});
    const std::vector<HevcBox> boxes = parseBoxes(stream.data(), static_cast<uint32_t>(stream.size()));
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].boxType, fourCc("hvcC"));
    // boxSize counts the 8 header bytes and payloadSize doesn't: 30 + 8 = 38.
    EXPECT_EQ(boxes[0].boxSize, 38u);
    EXPECT_EQ(boxes[0].payloadSize, 30u);
    EXPECT_EQ(boxes[0].payload, stream.data() + 8);
    // The third payload starts behind 38 bytes of hvcC, 9 of free and its own 8-byte header, at
    // offset 55. The pointer comparison also proves that payloads are not copied.
    EXPECT_EQ(boxes[2].payload, stream.data() + 38 + 9 + 8);
    EXPECT_EQ(boxes[2].payloadSize, 5u);
    EXPECT_EQ(findBox(boxes, fourCc("IMGD")), 2);
    EXPECT_EQ(findBox(boxes, fourCc("colr")), -1);
}

TEST(HevcBoxes, ScanStops)
{
    // With their headers a takes 10 bytes and b takes 9.
    const std::vector<uint8_t> a = box("aaaa", {1, 2}), b = box("bbbb", {3});
    const uint32_t A = fourCc("aaaa"), B = fourCc("bbbb");
    // A header that can't be accepted ends the scan instead of being skipped: the boxes before it
    // stay in the result, and a valid b behind it is not reached.
    struct Case
    {
        const char *what;
        std::vector<uint8_t> stream;
        // Lowers just the length handed to the scan: a and b make 19 bytes, and with 18 claimed b
        // would end one byte too late.
        int trim; // bytes cut off the end
        std::vector<uint32_t> types;
    } cases[] = {
        {"two boxes", concat({a, b}), 0, {A, B}},
        {"last box of exactly 8 bytes at the end is not read", concat({a, rawHeader(8, "bbbb")}), 0, {A}},
        {"last box one byte past the end", concat({a, b}), 1, {A}},
        {"size 0", concat({a, rawHeader(0, "bbbb"), b}), 0, {A}},
        {"size 1 (64-bit form)", concat({a, rawHeader(1, "bbbb"), std::vector<uint8_t>(8, 0), b}), 0, {A}},
        {"size 7", concat({a, rawHeader(7, "bbbb"), b}), 0, {A}},
        {"huge size", concat({a, rawHeader(0xFFFFFFFF, "bbbb"), b}), 0, {A}},
        {"8 bytes or fewer", rawHeader(8, "aaaa"), 0, {}},
        {"empty", {}, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(typesOf(c.stream, static_cast<uint32_t>(c.stream.size() - c.trim)), c.types);
    }
}

TEST(HevcBoxes, ColourBox)
{
    // Starting from an ICC state shows that a call replaces what an earlier box left behind.
    HevcImage image;
    image.iccProfile = {1};
    image.colourKind = 2;

    // After the type come three big-endian 16-bit values, so 0, 16 reads as 16, and then a byte
    // whose top bit means full range.
    std::vector<uint8_t> nclx = {'n', 'c', 'l', 'x', 0, 9, 0, 16, 0, 9, 0x80};
    parseColourBox(image, nclx.data(), 11);
    EXPECT_EQ(image.colourKind, 1);
    EXPECT_EQ(image.colourPrimaries, 9);
    EXPECT_EQ(image.transferCharacteristics, 16);
    EXPECT_EQ(image.matrixCoefficients, 9);
    EXPECT_TRUE(image.fullRange);
    EXPECT_TRUE(image.iccProfile.empty());

    // 0x7F sets the seven lower bits and leaves the top one clear, so this fails if any non-zero
    // byte counts as full range.
    nclx[10] = 0x7F;
    parseColourBox(image, nclx.data(), 11);
    EXPECT_FALSE(image.fullRange);

    parseColourBox(image, nclx.data(), 10); // too short: reset only
    EXPECT_EQ(image.colourKind, 0);
    EXPECT_EQ(image.colourPrimaries, 0);
    EXPECT_EQ(image.matrixCoefficients, 0);
    EXPECT_TRUE(image.fullRange);

    // Both types are handled alike, and the profile is what follows the four type bytes. A payload
    // of 7 bytes gives a 3-byte profile; at 6 bytes the box is refused and the profile of the call
    // before is cleared.
    for (const char *type : {"prof", "rICC"}) {
        std::vector<uint8_t> prof(type, type + 4);
        prof.insert(prof.end(), {5, 6, 7});
        parseColourBox(image, prof.data(), 7);
        EXPECT_EQ(image.colourKind, 2);
        EXPECT_EQ(image.iccProfile, (std::vector<uint8_t>{5, 6, 7}));
        parseColourBox(image, prof.data(), 6);
        EXPECT_EQ(image.colourKind, 0);
        EXPECT_TRUE(image.iccProfile.empty());
    }

    // Laid out like the nclx payload but with another type, so it must end as no description,
    // whatever its values.
    const std::vector<uint8_t> other = {'n', 'c', 'l', 'c', 0, 9, 0, 16, 0, 9, 0x80};
    parseColourBox(image, other.data(), 11);
    EXPECT_EQ(image.colourKind, 0);
}

// An hvcC record: 22 bytes not read, then arrays of (type byte, count, units).
std::vector<uint8_t> hvcC(const std::vector<std::vector<std::vector<uint8_t>>> &arrays)
{
    std::vector<uint8_t> out(22, 0xAA);
    // The array count lands at offset 22, which the overcounted case below relies on. It is one
    // byte, so at most 255 arrays can be described.
    out.push_back(static_cast<uint8_t>(arrays.size()));
    for (const auto &units : arrays) {
        out.push_back(0xA0);
        appendBe16(out, static_cast<uint16_t>(units.size()));
        for (const auto &u : units) {
            appendBe16(out, static_cast<uint16_t>(u.size()));
            out.insert(out.end(), u.begin(), u.end());
        }
    }
    return out;
}

TEST(HevcBoxes, ParameterSets)
{
    // Each unit comes out behind a 4-byte big-endian length, in the order of the arrays. The empty
    // unit in the second array leaves nothing behind, not even a zero length.
    const std::vector<uint8_t> record = hvcC({{{0x40, 1}}, {{0x42, 2, 3}, {}}, {{0x44, 4}}});
    EXPECT_EQ(hvcCToNalStream(record.data(), static_cast<uint32_t>(record.size())),
              (std::vector<uint8_t>{0, 0, 0, 2, 0x40, 1, 0, 0, 0, 3, 0x42, 2, 3, 0, 0, 0, 2, 0x44, 4}));

    // One missing byte cuts the last unit. The result is then empty as a whole; the two complete
    // units before it are not handed out.
    EXPECT_TRUE(hvcCToNalStream(record.data(), static_cast<uint32_t>(record.size() - 1)).empty());
    // 23 bytes end right behind the array count, which still promises three arrays.
    EXPECT_TRUE(hvcCToNalStream(record.data(), 23).empty());
    const std::vector<uint8_t> noArrays = hvcC({});
    std::vector<uint8_t> padded = noArrays;
    padded.push_back(0);
    EXPECT_TRUE(hvcCToNalStream(padded.data(), 24).empty());
    // An array count larger than what follows.
    std::vector<uint8_t> overcounted = record;
    overcounted[22] = 200;
    EXPECT_TRUE(hvcCToNalStream(overcounted.data(), static_cast<uint32_t>(overcounted.size())).empty());
}

TEST(HevcBoxes, FixtureLayout)
{
    const QByteArray stream = hevcFixture(QStringLiteral("yuv422_10bit_pq_full"));
    const std::vector<HevcBox> boxes = parseBoxes(bytesOf(stream), lengthOf(stream));
    std::vector<uint32_t> types;
    for (const HevcBox &b : boxes)
        types.push_back(b.boxType);
    EXPECT_EQ(types, (std::vector<uint32_t>{fourCc("CISZ"), fourCc("hvcC"), fourCc("colr"), fourCc("pixi"),
                                            fourCc("IMGD")}));
    HevcImage image;
    const HevcBox &colr = boxes[static_cast<size_t>(findBox(boxes, fourCc("colr")))];
    parseColourBox(image, colr.payload, colr.payloadSize);
    EXPECT_EQ(image.colourKind, 1);
    EXPECT_EQ(image.colourPrimaries, 9);
    EXPECT_EQ(image.transferCharacteristics, 16);
    EXPECT_EQ(image.matrixCoefficients, 9);
    EXPECT_TRUE(image.fullRange);
    const HevcBox &h = boxes[static_cast<size_t>(findBox(boxes, fourCc("hvcC")))];
    const std::vector<uint8_t> sets = hvcCToNalStream(h.payload, h.payloadSize);
    // Guards the read of sets[4] below.
    ASSERT_GT(sets.size(), 6u);
    // Bytes 0 to 3 are the unit's length, so byte 4 starts the NAL header, where the type sits
    // above the lowest bit: 0x40 >> 1 = 32.
    EXPECT_EQ(sets[4] >> 1, 32); // VPS first
}

} // namespace
