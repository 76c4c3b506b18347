// Damaged and hostile CR2 files: open_file or unpack must fail cleanly, never crash or hang.

#include "cr2_test_support.h"
#include "korvel.h"

#include <functional>

namespace {

// Runs the reader on broken copies of a generated CR2 and checks both the result code and the
// stated reason. A Damage edits a copy of the bytes in place; openAndUnpack reads the result and
// returns an Outcome. The helpers find the raw directory and the JPEG markers in the bytes
// themselves, so an edit lands on its field wherever the fixture has put it. Further tests cover
// sizes refused at open, variants that open but do not unpack, damage to one frame, and repeatable
// random flips that only have to be survived.
struct Damage {
    const char *name;
    std::function<void(std::vector<uint8_t> &)> apply;
    const char *reason = ""; // a part of the reader's reason naming the check that refused
};

size_t rawIfd(const std::vector<uint8_t> &b) { return le32(b, 12); }
// A directory entry keeps its value 8 bytes in, which is why the edits below add 8 to entryOf: tag
// 0x111 gives the strip's offset there, tag 0x117 its length.
size_t rawStrip(const std::vector<uint8_t> &b) { return le32(b, entryOf(b, rawIfd(b), 0x111) + 8); }

// Finds a JPEG marker in the raw strip.
size_t stripMarker(const std::vector<uint8_t> &b, uint8_t marker)
{
    for (size_t p = rawStrip(b); p + 1 < b.size(); ++p)
        if (b[p] == 0xFF && b[p + 1] == marker)
            return p;
    // 0 stands for not found. Callers add offsets to it unchecked, so the marker must be in the
    // fixture, or the edit would land in the file's header.
    return 0;
}

struct Outcome {
    int code;
    std::string reason;
};

// Result of opening and unpacking frame `frame` (0 only when both succeed) and the reason given.
Outcome openAndUnpack(const std::vector<uint8_t> &bytes, int frame = 0)
{
    Korvel raw;
    raw.imgdata.params.frame_selector = frame;
    // The reason is copied into the Outcome's own string, since the reader is destroyed on return.
    // Unpack runs only on a file that opened.
    if (int result = raw.open_buffer(bytes.data(), bytes.size()))
        return {result, raw.refusal_reason()};
    const int result = raw.unpack();
    return {result, raw.refusal_reason()};
}

TEST(Cr2Corrupt, EveryDamageIsRefused)
{
    Cr2FixtureOptions options;
    options.width = 1024;
    options.height = 512;
    const Cr2Fixture fixture = makeFixture(options);
    const Outcome good = openAndUnpack(fixture.file);
    ASSERT_EQ(good.code, 0);
    EXPECT_EQ(good.reason, "") << "a success leaves no reason";
    const std::vector<Damage> damages = {
        {"empty file", [](auto &b) { b.clear(); }, "0 bytes are fewer than any raw header"},
        {"header only", [](auto &b) { b.resize(16); }, "IFD at 16 lies outside"},
        {"cut inside IFD0", [](auto &b) { b.resize(40); }, "entries run past the end"},
        {"cut before the raw strip", [](auto &b) { b.resize(rawStrip(b)); }, "runs past the end of the"},
        {"cut inside the raw strip", [](auto &b) { b.resize(rawStrip(b) + (le32(b, entryOf(b, rawIfd(b), 0x117) + 8)) / 2); }, "runs past the end of the"},
        {"last 2000 raw bytes missing", [](auto &b) { b.resize(rawStrip(b) + le32(b, entryOf(b, rawIfd(b), 0x117) + 8) - 2000); }, "runs past the end of the"},
        {"not a CR2 (JPEG)", [](auto &b) { b = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}; }, "no raw format starts with ff d8"},
        {"plain text", [](auto &b) { const std::string t = "this is not a raw file at all, just text"; b.assign(t.begin(), t.end()); }, "no raw format starts with 74 68 69 73"},
        {"no CR marker", [](auto &b) { b[8] = 'X'; }, "no raw format starts with 49 49 2a 00"},
        {"IFD chain loops back to IFD0", [](auto &b) { setLe32(b, nextIfdLink(b, ifdChain(b)[1]), 16); }, "leads back to a directory already read"},
        {"IFD chain points past the end", [](auto &b) { setLe32(b, nextIfdLink(b, ifdChain(b)[1]), 0xFFFFFF00u); }, "lies outside"},
        {"raw IFD shortcut disagrees", [](auto &b) { setLe32(b, 12, uint32_t(ifdChain(b)[2])); }, "header's raw IFD offset"},
        {"IFD0 entry count absurd", [](auto &b) { setLe16(b, 16, 0xFFFF); }, "entry count 65535 outside 1..4096"},
        {"raw strip offset past the end", [](auto &b) { setLe32(b, entryOf(b, rawIfd(b), 0x111) + 8, uint32_t(b.size() + 10)); }, "runs past the end of the"},
        {"raw strip length past the end", [](auto &b) { setLe32(b, entryOf(b, rawIfd(b), 0x117) + 8, 0x7FFFFFFF); }, "of 2147483647 bytes runs past the end"},
        {"raw strip length zero", [](auto &b) { setLe32(b, entryOf(b, rawIfd(b), 0x117) + 8, 0); }, "StripByteCounts is 0"},
        {"raw compression not 6", [](auto &b) { setLe16(b, entryOf(b, rawIfd(b), 0x103) + 8, 1); }, "Compression 1, not 6"},
        {"width and height absurd", [](auto &b) {
             setLe16(b, entryOf(b, rawIfd(b), 0x100) + 8, 65535);
             setLe16(b, entryOf(b, rawIfd(b), 0x101) + 8, 65535);
         }, "does not match the JPEG's"},
        {"width disagrees with the JPEG", [](auto &b) { setLe16(b, entryOf(b, rawIfd(b), 0x100) + 8, 1026); }, "frame of 1026 x"},
        {"slices do not add up", [](auto &b) {
             // The value of tag 0xC640 is the offset of three 16-bit numbers: slice count, slice
             // width and the last slice's width. Count x width + last must give the frame's width,
             // so changing the middle one alone breaks the sum.
             const size_t at = le32(b, entryOf(b, rawIfd(b), 0xC640) + 8);
             setLe16(b, at + 2, 500);
         }, "do not make the width"},
        {"slice count absurd", [](auto &b) {
             const size_t at = le32(b, entryOf(b, rawIfd(b), 0xC640) + 8);
             setLe16(b, at, 60000);
             setLe16(b, at + 2, 0);
         }, "slices 60000 x 0"},
        {"SOF3 lines absurd", [](auto &b) {
             // After the two marker bytes come a two-byte length, the precision at +4, the line
             // count at +5 and +6, high byte first, and the component count at +9. The next
             // damages use the same offsets.
             const size_t sof = stripMarker(b, 0xC3);
             b[sof + 5] = 0xFF;
             b[sof + 6] = 0xFF;
         }, "65535 lines"},
        {"SOF3 precision absurd", [](auto &b) { b[stripMarker(b, 0xC3) + 4] = 40; }, "SOF3 precision 40 outside 2..16"},
        {"SOF3 components zero", [](auto &b) { b[stripMarker(b, 0xC3) + 9] = 0; }, "SOF3 components 0"},
        {"Huffman counts overflow", [](auto &b) {
             const size_t dht = stripMarker(b, 0xC4);
             // The counts of codes by length start at +5, behind marker, length and table number.
             // Three more codes raise the total to 18 while the segment still holds 15 values, so
             // the reader has to refuse before it reads past them.
             b[dht + 5] = 3; // three 1-bit codes
         }, "DHT table 0: 18 codes, 15 bytes left"},
        {"Huffman category above 16", [](auto &b) {
             const size_t dht = stripMarker(b, 0xC4);
             b[dht + 5 + 16 + 1] = 40;
         }, "category 40 above 16"},
        {"scan uses an undefined table", [](auto &b) { b[stripMarker(b, 0xDA) + 6] = 0x30; }, "uses undefined table 3"},
        {"baseline JPEG instead of lossless", [](auto &b) { b[stripMarker(b, 0xC3) + 1] = 0xC0; }, "JPEG frame marker 0xc0, not lossless SOF3"},
        {"predictor 0", [](auto &b) { b[stripMarker(b, 0xDA) + 5 + 2 * 2] = 0; }, "SOS predictor 0 outside 1..7"},
        {"entropy data replaced by a marker", [](auto &b) {
             const size_t sos = stripMarker(b, 0xDA);
             // The SOS length is stored high byte first and counts its own two bytes, so sos + 2 +
             // length is the first coded byte: with two components the length is 10 and the data
             // begin at sos + 12.
             const size_t data = sos + 2 + ((size_t(b[sos + 2]) << 8) | b[sos + 3]);
             b[data + 100] = 0xFF;
             b[data + 101] = 0xD9;
         }, "entropy-coded data ends in line 0 of 256"},
    };
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.name);
        std::vector<uint8_t> bytes = fixture.file;
        damage.apply(bytes);
        const Outcome o = openAndUnpack(bytes);
        EXPECT_NE(o.code, 0);
        // Matching the text as well as the code shows that the intended check refused, and not
        // another one that came earlier.
        EXPECT_NE(o.reason.find(damage.reason), std::string::npos) << o.code << ": " << o.reason;
    }
}

TEST(Cr2Corrupt, SizesTheCodedDataCannotHoldAreRefusedBeforeAllocating)
{
    Cr2FixtureOptions options;
    options.width = 1024;
    options.height = 512;
    options.frames = 1;
    std::vector<uint8_t> bytes = makeFixture(options).file;
    // Consistent but huge: 1024 x 65534 from the tags, 2048 x 32767 in SOF3.
    setLe16(bytes, entryOf(bytes, rawIfd(bytes), 0x101) + 8, 65534);
    // 0x7FFF is 32767 lines of 2048 samples, 67106816 in all, the same as 1024 x 65534 from the
    // tags. As the two agree, the mismatch check cannot refuse the file first.
    const size_t sof = stripMarker(bytes, 0xC3);
    bytes[sof + 5] = 0x7F;
    bytes[sof + 6] = 0xFF;
    Korvel raw;
    EXPECT_EQ(raw.open_buffer(bytes.data(), bytes.size()), KORVEL_ERROR_TOO_BIG);
    EXPECT_NE(std::string(raw.refusal_reason()).find("67106816 samples cannot fit the"), std::string::npos)
        << raw.refusal_reason();
}

TEST(Cr2Corrupt, VariantsWeDoNotDecodeAreIdentifiedButNotUnpacked)
{
    const Cr2Fixture fixture = makeFixture();
    const std::vector<Damage> variants = {
        {"sRAW raw type", [](auto &b) { setLe32(b, entryOf(b, rawIfd(b), 0xC6C5) + 8, 4); }, "raw type 4 (sRAW or mRAW)"},
        {"subsampled component", [](auto &b) { b[stripMarker(b, 0xC3) + 11] = 0x21; }, "SOF3 component 0 subsampled (0x21)"},
    };
    for (const Damage &variant : variants) {
        std::vector<uint8_t> bytes = fixture.file;
        variant.apply(bytes);
        Korvel raw;
        ASSERT_EQ(raw.open_buffer(bytes.data(), bytes.size()), 0) << variant.name;
        EXPECT_STREQ(raw.imgdata.idata.model, "EOS 5D Mark IV") << variant.name;
        EXPECT_EQ(raw.imgdata.sizes.raw_width, 1088) << variant.name;
        EXPECT_EQ(raw.unpack(), KORVEL_ERROR_NOT_DECODED) << variant.name;
        EXPECT_NE(std::string(raw.refusal_reason()).find(variant.reason), std::string::npos) << raw.refusal_reason();
        EXPECT_EQ(raw.imgdata.rawdata.raw_plane, nullptr) << variant.name;
    }
}

TEST(Cr2Corrupt, SecondFrameDamageLeavesFirstFrameReadable)
{
    const Cr2Fixture fixture = makeFixture();
    std::vector<uint8_t> bytes = fixture.file;
    const size_t ifd4 = ifdChain(bytes)[4];
    const size_t strip = le32(bytes, entryOf(bytes, ifd4, 0x111) + 8);
    const size_t length = le32(bytes, entryOf(bytes, ifd4, 0x117) + 8);
    // A third of the second frame's strip remains. Frame 0 still reads because its data lie before
    // the cut, and the missing part matters only when frame 1 is asked for.
    bytes.resize(strip + length / 3);
    EXPECT_EQ(openAndUnpack(bytes, 0).code, 0);
    const Outcome second = openAndUnpack(bytes, 1);
    EXPECT_NE(second.code, 0);
    EXPECT_NE(second.reason.find("raw strip at"), std::string::npos) << second.reason;
}

TEST(Cr2Corrupt, FlippedBytesNeverCrash)
{
    Cr2FixtureOptions options;
    options.width = 1024;
    options.height = 512;
    options.frames = 1;
    const Cr2Fixture fixture = makeFixture(options);
    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    // Flips are confined to the bytes before the strip and its first 600, where the JPEG's own
    // headers begin; over the whole file most would hit coded samples.
    const size_t metadataEnd = rawStrip(fixture.file) + 600;
    for (int round = 0; round < 60; ++round) {
        std::vector<uint8_t> bytes = fixture.file;
        // 1 + n % 255 lies in 1..255, so the XOR changes the byte it meets; two flips can still
        // fall on the same byte.
        for (int i = 0; i < 4; ++i)
            bytes[next() % metadataEnd] ^= uint8_t(1 + next() % 255);
        Korvel raw;
        // Flips can leave the file readable, so no result is checked: the test passes when the
        // calls return. The thumbnail is tried even after a failed unpack.
        if (raw.open_buffer(bytes.data(), bytes.size()) == 0) {
            raw.unpack();
            raw.unpack_thumb();
        }
    }
}

} // namespace
