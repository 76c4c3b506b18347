// Damaged and hostile CR3 files: every failure is a non-zero result from open_file or unpack,
// never a crash, a hang or an allocation the file does not justify.

#include "cr3_box_bytes.h"
#include "cr3_fixture.h"
#include "korvel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace cr3 = fixture::cr3;

namespace {

// A small CR3 file, built once and kept for the process, is copied, damaged and put through open,
// unpack and thumbnail loading. The first test pairs a specific edit with the result codes and the
// reason text it must produce, so a refusal by the wrong check fails too. The second applies
// repeatable random damage and asks just that the reader returns. Both share the fixture, so edits
// must be made on a copy.
const cr3::Result &smallFixture()
{
    static const cr3::Result r = [] {
        cr3::Options o;
        o.width = 256;
        o.height = 128;
        return cr3::build(o);
    }();
    return r;
}

// A 0 in unpack or thumb can also mean that the step did not run, so open has to be looked at
// first.
struct Outcome
{
    int open = 0;
    int unpack = 0;
    std::string reason;  // of the step that failed, empty when both succeed
    int thumb = 0;
};

Outcome run(const std::vector<uint8_t> &bytes, int frame = 0)
{
    Korvel reader;
    reader.imgdata.params.frame_selector = frame;
    Outcome o;
    o.open = reader.open_buffer(bytes.data(), bytes.size());
    if (o.open == KORVEL_SUCCESS) {
        o.unpack = reader.unpack();
        // Taken before the thumbnail step, so that a bad thumbnail shows up in its own code and
        // leaves the reason to unpack.
        o.reason = reader.refusal_reason();
        o.thumb = reader.unpack_thumb();
    } else {
        o.reason = reader.refusal_reason();
    }
    return o;
}

} // namespace

TEST(Cr3Hostile, DamagedStructuresFailWithAClearCode)
{
    using Edit = std::function<void(std::vector<uint8_t> &)>;
    struct Case
    {
        const char *name;
        Edit edit;
        int open;    // expected open result
        int unpack;  // expected unpack result when open succeeds
        std::string reason;  // a part of the reason naming the check that refused
        int thumb = KORVEL_SUCCESS; // expected unpack_thumb result when open succeeds
    };
    // Texts that hold coded sizes take them from the fixture, not from the coder's output.
    const std::vector<uint8_t> &fixture = smallFixture().file;
    const size_t mdat = boxAt(fixture, "mdat");
    // The third trak. boxAt finds a box again when started at its own position, so adding 8 steps
    // over the size and type of the one just found.
    const size_t mainTrak = boxAt(fixture, "trak", boxAt(fixture, "trak", boxAt(fixture, "trak") + 8) + 8);
    auto be32At = [&](size_t at) {
        return uint32_t(fixture[at] << 24 | fixture[at + 1] << 16 | fixture[at + 2] << 8 | fixture[at + 3]);
    };
    // In stsz the sample size follows 8 bytes of header and 4 of version and flags. In co64 an
    // entry count comes next, so the first 64-bit offset is at 16 and its low word at 20.
    const uint32_t mainSampleSize = be32At(boxAt(fixture, "stsz", mainTrak) + 12);
    // The offset's high word set to 0x7FFFFFFF over the low word of the main sample's offset.
    const uint64_t hugeOffset = uint64_t(0x7FFFFFFF) << 32 | be32At(boxAt(fixture, "co64", mainTrak) + 20);
    // The size equals the one stored in the box as long as mdat is the last box of the fixture.
    const std::string mdatTooLong = "'mdat' box at " + std::to_string(mdat) + ": size " +
        std::to_string(fixture.size() - mdat) + " runs past the end";
    const std::string offsetPastEnd =
        "sample at " + std::to_string(hugeOffset) + " of " + std::to_string(mainSampleSize) + " bytes runs past the end";
    // When open is expected to fail, the unpack column is just a filler. Offsets into CMP1 count
    // from the box's size field: frame width and height at 16 and 20, tile width and height at 24
    // and 28. Tiles of 2 x 2 thus cut the 256 x 128 frame into 128 x 64. Texts with literal
    // positions and sizes, such as 302 or 13915, depend on the fixture's layout and must follow it
    // when that changes.
    const Case cases[] = {
        {"empty", [](auto &f) { f.clear(); }, KORVEL_ERROR_UNSUPPORTED, 0, "0 bytes are fewer than any raw header"},
        {"other brand", [](auto &f) { f[8] = 'm'; }, KORVEL_ERROR_UNSUPPORTED, 0, "no raw format starts with 00 00 00 18 66 74 79 70"},
        {"truncated inside moov", [](auto &f) { f.resize(boxAt(f, "CMT2")); }, KORVEL_ERROR_CORRUPT, 0, "'moov' box at 24: size 13915 runs past the end"},
        {"truncated inside mdat", [](auto &f) { f.resize(f.size() - 100); }, KORVEL_ERROR_CORRUPT, 0, mdatTooLong},
        {"moov size past the end", [](auto &f) { putBe32(f, boxAt(f, "moov"), 0x7FFFFFF0); }, KORVEL_ERROR_CORRUPT, 0, "'moov' box at 24: size 2147483632 runs past the end"},
        {"box size below its header", [](auto &f) { putBe32(f, boxAt(f, "CMT1"), 4); }, KORVEL_ERROR_CORRUPT, 0, "'CMT1' box at 302: size 4 below its 8-byte header"},
        {"no Canon metadata", [](auto &f) { f[boxAt(f, "uuid") + 8] ^= 0xFF; }, KORVEL_ERROR_CORRUPT, 0, "no Canon metadata box"},
        {"no raw track", [](auto &f) { for (int i = 0; i < 3; ++i) f[boxAt(f, "CMP1") + 4] = 'X'; }, KORVEL_ERROR_CORRUPT, 0, "none of the 5 tracks is a CRX raw track"},
        {"absurd raw size", [](auto &f) { const size_t c = boxAt(f, "CMP1", boxAt(f, "CMP1") + 8); putBe32(f, c + 16, 60000); putBe32(f, c + 20, 60000); }, KORVEL_ERROR_TOO_BIG, 0, "frame 60000 x 60000 outside"},
        // 11000 x 11000 in 36 tiles (a header with room for their records) needs about 200 kB
        // even when flat: refused before any allocation.
        {"frame larger than its sample can hold", [](auto &f) { const size_t c = boxAt(f, "CMP1", boxAt(f, "CMP1") + 8); putBe32(f, c + 16, 11000); putBe32(f, c + 20, 11000); putBe32(f, c + 24, 2000); putBe32(f, c + 28, 2000); putBe32(f, c + 36, 4096); }, KORVEL_ERROR_TOO_BIG, 0, "11000 x 11000 frame needs at least 182856 bytes"},
        // 8192 tiles of 2 x 2: refused from the header's size before the tiles are walked.
        {"more tiles than the sample header lists", [](auto &f) { const size_t c = boxAt(f, "CMP1", boxAt(f, "CMP1") + 8); putBe32(f, c + 24, 2); putBe32(f, c + 28, 2); }, KORVEL_ERROR_CORRUPT, 0, "128 x 64 tiles need more records than the"},
        {"tile width zero", [](auto &f) { const size_t c = boxAt(f, "CMP1", boxAt(f, "CMP1") + 8); putBe32(f, c + 24, 0); }, KORVEL_ERROR_CORRUPT, 0, "CMP1 tile 0 x 128 outside the image"},
        {"sample offset past the end", [](auto &f) { const size_t t = boxAt(f, "trak", boxAt(f, "trak", boxAt(f, "trak") + 8) + 8); putBe32(f, boxAt(f, "co64", t) + 16, 0x7FFFFFFF); }, KORVEL_ERROR_CORRUPT, 0, offsetPastEnd},
        {"sample size past the end", [](auto &f) { const size_t t = boxAt(f, "trak", boxAt(f, "trak", boxAt(f, "trak") + 8) + 8); putBe32(f, boxAt(f, "stsz", t) + 12, 0x7FFFFFFF); }, KORVEL_ERROR_CORRUPT, 0, "of 2147483647 bytes runs past the end"},
        {"bad thumbnail length", [](auto &f) { putBe32(f, boxAt(f, "THMB") + 16, 0x7FFFFFFF); }, KORVEL_SUCCESS, KORVEL_SUCCESS, "", KORVEL_ERROR_NO_THUMBNAIL},
        {"CMT blocks without TIFF headers", [](auto &f) { for (const char *t : {"CMT1", "CMT2", "CMT3", "CMT4"}) f[boxAt(f, t) + 8] = 'X'; }, KORVEL_SUCCESS, KORVEL_SUCCESS, ""},
        {"CRX tile record damaged", [](auto &f) {
             // The sample lies outside the track's boxes, so it is reached through the offset in
             // co64.
             const size_t t = boxAt(f, "trak", boxAt(f, "trak", boxAt(f, "trak") + 8) + 8);
             const size_t co = boxAt(f, "co64", t);
             const uint32_t off = uint32_t(f[co + 20] << 24 | f[co + 21] << 16 | f[co + 22] << 8 | f[co + 23]);
             // Open still succeeds here: the records at the start of the sample are checked by
             // unpack.
             f[off + 1] = 0x07; }, KORVEL_SUCCESS, KORVEL_ERROR_CORRUPT, "sample starts with 0xff07, not a tile record"},
        {"CRX plane data zeroed", [](auto &f) {
             const size_t t = boxAt(f, "trak", boxAt(f, "trak", boxAt(f, "trak") + 8) + 8);
             const size_t co = boxAt(f, "co64", t), sz = boxAt(f, "stsz", t);
             const uint32_t off = uint32_t(f[co + 20] << 24 | f[co + 21] << 16 | f[co + 22] << 8 | f[co + 23]);
             // The sample's first 0xD8 bytes stay as built, so the expected refusal comes from
             // decoding a plane's first row and not from a damaged record.
             const uint32_t size = uint32_t(f[sz + 12] << 24 | f[sz + 13] << 16 | f[sz + 14] << 8 | f[sz + 15]);
             std::fill(f.begin() + off + 0xD8, f.begin() + off + size, 0); }, KORVEL_SUCCESS, KORVEL_ERROR_CORRUPT, "plane row 0: run at column 0 does not fit the row"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = smallFixture().file;
        c.edit(bytes);
        const Outcome o = run(bytes);
        EXPECT_EQ(o.open, c.open) << Korvel::strerror(o.open);
        // An empty text is found in any string, so the search below would accept every reason;
        // success therefore needs this exact comparison.
        if (c.open == KORVEL_SUCCESS && c.unpack == KORVEL_SUCCESS) {
            EXPECT_EQ(o.reason, "");
        } else {
            EXPECT_NE(o.reason.find(c.reason), std::string::npos) << o.reason;
        }
        // Goes by the actual open result, since after a failed open the other two codes hold their
        // initial 0.
        if (o.open == KORVEL_SUCCESS) {
            EXPECT_EQ(o.unpack, c.unpack) << Korvel::strerror(o.unpack);
            EXPECT_EQ(o.thumb, c.thumb) << Korvel::strerror(o.thumb);
        }
    }
}

TEST(Cr3Hostile, RandomDamageNeverCrashes)
{
    const std::vector<uint8_t> &good = smallFixture().file;
    // The fixed seed repeats the same damage on each run, so a failing round can be reproduced.
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes = good;
        // A third of the rounds also cut the file, possibly to nothing; the loop below then has to
        // be skipped, as its modulo would divide by zero.
        if (round % 3 == 0)
            bytes.resize(rng() % bytes.size());
        const int flips = 1 + int(rng() % 8);
        for (int i = 0; i < flips && !bytes.empty(); ++i) {
            // Mostly in the metadata, where the structure is.
            const size_t span = round % 2 ? bytes.size() : std::min<size_t>(bytes.size(), 16384);
            // The mask runs from 1 to 255, so a flip changes its byte, though a second hit on the
            // same position can undo it.
            bytes[rng() % span] ^= uint8_t(1 + rng() % 255);
        }
        // The result is dropped because damage may land where it does no harm, so success and
        // failure are both acceptable. Frame 0 or 1 is picked at random.
        run(bytes, int(rng() % 2));
    }
}
