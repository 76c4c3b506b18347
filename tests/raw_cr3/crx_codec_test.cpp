// CRX lossless coding: our fixture encoder and our decoder must agree bit for bit, the bit layout
// must be the documented one, and bad headers or data must be refused without a crash.

#include "crx/crx_frame_decoder.h"
#include "crx/crx_header.h"
#include "crx/crx_plane_decoder.h"
#include "crx_fixture_encoder.h"
#include "crx_fixture_header.h"
#include "io/byte_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>

using namespace korvel::crx;
namespace enc = fixture::crx;

namespace {

// Coded bytes as the reader takes them from a file: from an input stream, behind other bytes of
// the file, read piece by piece.
class CodedBytes
{
public:
    explicit CodedBytes(const std::vector<uint8_t> &bytes)
        : file_(withLead(bytes)), stream_(file_.data(), file_.size()), source_(stream_, kLead)
    {
    }
    korvel::ByteSource &source() { return source_; }

private:
    static constexpr size_t kLead = 13;
    static std::vector<uint8_t> withLead(const std::vector<uint8_t> &bytes)
    {
        std::vector<uint8_t> file(kLead + bytes.size(), 0xA5);
        std::copy(bytes.begin(), bytes.end(), file.begin() + kLead);
        return file;
    }

    std::vector<uint8_t> file_;
    Korvel_buffer_datastream stream_;
    korvel::ByteSource source_;
};

CrxStatus decodePlaneInto(const std::vector<uint8_t> &bytes, int w, int h, int bits, uint16_t *out,
                          korvel::Refusal *why = nullptr)
{
    CodedBytes coded(bytes);
    return decodePlane(coded.source(), 0, bytes.size(), w, h, bits, out, w, 1, why);
}

// A sample decoded as the reader decodes a frame: its records read and checked, then its planes.
CrxStatus decodeSample(const ImageHeader &h, const std::vector<uint8_t> &sample, uint16_t *raw, size_t pitch,
                       unsigned threads)
{
    CodedBytes coded(sample);
    SampleLayout layout;
    const CrxStatus s = readSampleLayout(h, coded.source(), sample.size(), layout);
    return s == CrxStatus::Ok ? decodeFrame(h, layout, coded.source(), raw, pitch, threads) : s;
}

std::vector<uint16_t> decodePlaneOf(const std::vector<uint8_t> &bytes, int w, int h, int bits,
                                    CrxStatus *status = nullptr)
{
    std::vector<uint16_t> out(size_t(w) * h, 0xABCD);
    const CrxStatus s = decodePlaneInto(bytes, w, h, bits, out.data());
    if (status)
        *status = s;
    else
        EXPECT_EQ(s, CrxStatus::Ok);
    return out;
}

struct PlaneCase
{
    const char *name;
    int width, height, bits;
    std::function<int(int x, int y, std::mt19937 &rng)> sample;
};

} // namespace

namespace {

// Bits written as '0' and '1' (spaces between codes) to plane bytes: MSB first, zero bits to a
// byte boundary, zero bytes to a multiple of 8.
std::vector<uint8_t> planeBytes(const std::vector<std::string> &rows)
{
    std::vector<uint8_t> out;
    int fill = 0;
    for (const std::string &row : rows)
        for (char bit : row) {
            if (bit == ' ')
                continue;
            if (fill == 0)
                out.push_back(0);
            if (bit == '1')
                out.back() |= uint8_t(0x80 >> fill);
            fill = (fill + 1) % 8;
        }
    out.resize((out.size() + 7) / 8 * 8, 0);
    return out;
}

// Width-1 plane of 65 rows: 63 rows alternating 1 and 0, then 101 and 91.
std::vector<uint16_t> resetPlaneSamples()
{
    std::vector<uint16_t> v;
    for (int i = 0; i < 63; ++i)
        v.push_back(uint16_t((i + 1) & 1));
    v.push_back(101);
    v.push_back(91);
    return v;
}

// Its bitstream. A width-1 plane codes every row in run mode (a, b, c and d are the sample
// above). Run state: sum 4, count 1, so k = 2, 1, 1, then 0; every run is 0 ("1" + k zeros).
// Interruption state at 12 bits: sum 4, count 1; rows code m = 1, 0, 1, 0 ... with k = 2, 2, 1,
// 1, 1, 1, then 0 from row 6. Row 62's update is the 63rd: the count reaches 64, so sum 36 and
// count 64 halve to 18 and 32. Row 63: 101 over 1, m = 199, k 0: an escape (24 zeros, 1, m in
// 12 bits); sum 217, count 33. Row 64: 91 under 101, m = 18 with k 3 = "001" "010" (without the
// halving k would be 2).
std::vector<std::string> resetPlaneBits()
{
    std::vector<std::string> rows = {"100 101", "10 100", "10 11", "1 10", "1 11", "1 10"};
    for (int i = 6; i < 63; ++i)
        rows.push_back(i % 2 == 0 ? "1 01" : "1 1");
    rows.push_back("1 000000000000000000000000 1 000011000111");
    rows.push_back("1 001010");
    return rows;
}

} // namespace

TEST(CrxPlaneCoding, GoldenPlanesDecodeToTheirSamples)
{
    // Bits worked out by hand from the rules in crx_line_coder.h; the fixture encoder must write
    // the same bytes.
    const struct
    {
        const char *name;
        int width, height, bits;
        std::vector<uint16_t> samples;
        std::vector<std::string> rows;
    } cases[] = {
        // Row 0 of [5 5] at 8 bits: column 0 starts a run (all neighbours 0) of length 0 with
        // k 2 -> "100", interrupted by 5 -> m = zigzag(5) - 1 = 9 with k 2 -> "001" "01";
        // column 1 predicts med(5, 0, 0) = 5 -> m 0 with k 2 -> "100".
        {"8 bit, run of 0 then regular", 2, 1, 8, {5, 5}, {"100 00101 100"}},
        // Row 0 [0 0 7 7]: run of 2 with k 2 "110"; 7 interrupts, m 13, k 2: "0001" "01"; then a = 7,
        // b = c = d = 0: activity 7, context 3, p = 7, m 0 with k 2 "100".
        // Row 1 [0 0 7 9]: run of 2, run state sum 6 count 2 -> k 2 "110"; 7 interrupts, m 13 with
        // the interruption state at sum 17 count 2 -> k 4: "1" "1101"; at column 3 a = b = c = d
        // = 7 starts a run of 0, run state sum 8 count 3 -> k 2 "100"; 9 interrupts, m 3, state
        // sum 30 count 3 -> k 4: "1" "0011".
        {"12 bit, runs interrupted, regular", 4, 2, 12, {0, 0, 7, 7, 0, 0, 7, 9},
         {"110 000101 100", "110 11101 100 10011"}},
        // Run of 0 "100"; 5000 interrupts: m 9999 with k 4 gives q 624, an escape: 24 zeros, 1,
        // m in 14 bits; column 1 predicts 5000 (context 11 of 12: activity 5000 has 13 bits),
        // m 0 with k 4 "10000".
        {"14 bit escape", 2, 1, 14, {5000, 5000},
         {"100 000000000000000000000000 1 10011100001111 10000"}},
        // Contexts are the bit length of the activity |d-b| + |b-c| + |c-a|, clamped to 11. Row 0
        // [2000 10000 600 610]: run of 0 "100", 2000 interrupts, m 3999, an escape. Column 1:
        // activity 2000 (11 bits), context 11 fresh, k 4, e 8000, m 16000: an escape; the
        // context's sum is 16016, count 2. Column 2: activity 10000 (14 bits), context 11 again,
        // k 13; e = 600 - 10000 modulo 2^14 = 6984, m 13968: q 1 "01", low 13 bits
        // 1011010010000. Column 3: activity 600 (10 bits), context 10 fresh, k 4, m 20: "01" "0100".
        {"14 bit contexts", 4, 1, 14, {2000, 10000, 600, 610},
         {"100 000000000000000000000000 1 00111110011111 000000000000000000000000 1 11111010000000 "
          "01 1011010010000 01 0100"}},
        {"12 bit state halving", 1, 65, 12, resetPlaneSamples(), resetPlaneBits()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> golden = planeBytes(c.rows);
        EXPECT_EQ(decodePlaneOf(golden, c.width, c.height, c.bits), c.samples);
        EXPECT_EQ(enc::encodePlane(c.samples.data(), c.width, c.height, c.bits), golden);
    }
}

TEST(CrxPlaneCoding, APlaneEndsInTheLastEightBytesOfItsRecordWithZeroPadding)
{
    // [5 5] codes in 11 bits: 0x85 0x80, padding bits 11 to 15, then six padding bytes.
    const uint16_t plane[2] = {5, 5};
    const std::vector<uint8_t> coded = enc::encodePlane(plane, 2, 1, 8);
    struct Case
    {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> edit;
        const char *reason;  // empty: decodes
    } cases[] = {
        {"as coded", [](auto &) {}, ""},
        {"no padding bytes", [](auto &b) { b.resize(2); }, ""},
        {"a record 8 bytes longer", [](auto &b) { b.resize(16, 0); },
         "plane data ends at byte 2, 14 bytes before the end of its 16-byte record"},
        {"a padding bit set", [](auto &b) { b[1] |= 0x01; },
         "plane data ends 3 bits into byte 1, nonzero padding bits follow"},
        {"a padding byte set", [](auto &b) { b[7] = 0x40; }, "padding byte 7 of the 8-byte plane record is not zero"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = coded;
        c.edit(bytes);
        std::vector<uint16_t> out(2, 0);
        korvel::Refusal why;
        const CrxStatus s = decodePlaneInto(bytes, 2, 1, 8, out.data(), &why);
        EXPECT_EQ(s, *c.reason ? CrxStatus::Corrupt : CrxStatus::Ok);
        EXPECT_EQ(why.reason(), c.reason);
    }
}

TEST(CrxPlaneCoding, RoundTripsEveryKindOfContent)
{
    const PlaneCase cases[] = {
        {"noise14", 97, 31, 14, [](int, int, std::mt19937 &r) { return int(r() % 16384); }},
        {"noise16", 64, 9, 16, [](int, int, std::mt19937 &r) { return int(r() % 65536); }},
        {"noise12", 33, 17, 12, [](int, int, std::mt19937 &r) { return int(r() % 4096); }},
        {"flat zero", 80, 12, 14, [](int, int, std::mt19937 &) { return 0; }},
        {"flat black", 80, 12, 14, [](int, int, std::mt19937 &) { return 2048; }},
        {"full scale", 40, 6, 14, [](int, int, std::mt19937 &) { return 16383; }},
        {"extremes", 41, 7, 14,
         [](int x, int y, std::mt19937 &) { return ((x + y) & 1) ? 16383 : 0; }},
        {"gradient", 120, 20, 14, [](int x, int y, std::mt19937 &) { return 1000 + 37 * x + 11 * y; }},
        {"noisy dark", 200, 10, 14,
         [](int, int, std::mt19937 &r) { return 2040 + int(r() % 17); }},
        {"flat patches", 150, 16, 14,
         [](int x, int y, std::mt19937 &r) {
             return (x / 20 + y / 4) % 3 == 0 ? 3000 : int(2000 + r() % 50);
         }},
        {"long runs then edge", 300, 4, 14,
         [](int x, int, std::mt19937 &) { return x < 290 ? 1234 : 15000; }},
        {"one column", 1, 40, 14, [](int, int y, std::mt19937 &) { return y * 300; }},
        {"one row", 77, 1, 14, [](int x, int, std::mt19937 &) { return (x * 977) % 16384; }},
        {"8 bit", 50, 5, 8, [](int x, int y, std::mt19937 &r) { return int((x * y + r() % 3) % 256); }},
    };
    for (const PlaneCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(7);
        std::vector<uint16_t> plane;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                plane.push_back(uint16_t(c.sample(x, y, rng)));
        const std::vector<uint8_t> bytes = enc::encodePlane(plane.data(), c.width, c.height, c.bits);
        EXPECT_EQ(bytes.size() % 8, 0u);
        EXPECT_EQ(decodePlaneOf(bytes, c.width, c.height, c.bits), plane);
    }
}

TEST(CrxPlaneCoding, FlatAreasCodeInFarFewerBitsThanNoise)
{
    std::vector<uint16_t> flat(512 * 64, 2048), noise(512 * 64);
    std::mt19937 rng(1);
    for (uint16_t &v : noise)
        v = uint16_t(rng() % 16384);
    const size_t flatBytes = enc::encodePlane(flat.data(), 512, 64, 14).size();
    const size_t noiseBytes = enc::encodePlane(noise.data(), 512, 64, 14).size();
    EXPECT_LT(flatBytes * 50, noiseBytes);
    EXPECT_LE(noiseBytes, size_t(512 * 64 * 14 / 8 * 11 / 10));  // escapes cap the worst case
}

TEST(CrxPlaneCoding, TruncatedOrGarbageDataIsCorruptNotACrash)
{
    std::mt19937 rng(3);
    std::vector<uint16_t> plane(64 * 16);
    for (uint16_t &v : plane)
        v = uint16_t(rng() % 16384);
    std::vector<uint8_t> bytes = enc::encodePlane(plane.data(), 64, 16, 14);

    CrxStatus s;
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + bytes.size() / 2);
    decodePlaneOf(cut, 64, 16, 14, &s);
    EXPECT_EQ(s, CrxStatus::Corrupt);

    decodePlaneOf(std::vector<uint8_t>(), 64, 16, 14, &s);
    EXPECT_EQ(s, CrxStatus::Corrupt);

    // All-zero data: the unary prefix runs past the escape length.
    decodePlaneOf(std::vector<uint8_t>(4096, 0), 64, 16, 14, &s);
    EXPECT_EQ(s, CrxStatus::Corrupt);

    for (int round = 0; round < 50; ++round) {
        std::vector<uint8_t> garbage(size_t(rng() % 3000));
        for (uint8_t &b : garbage)
            b = uint8_t(rng());
        decodePlaneOf(garbage, 64, 16, 14, &s);  // any status, no crash
    }
}

namespace {

std::vector<uint16_t> makeCfaFrame(uint32_t w, uint32_t h, int bits, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint16_t> cfa(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // A different level per CFA position proves the plane placement.
            const int base = 1000 + 2000 * int((y & 1) * 2 + (x & 1));
            cfa[size_t(y) * w + x] = uint16_t((base + int(x) + int(rng() % 64)) & ((1 << bits) - 1));
        }
    return cfa;
}

} // namespace

TEST(CrxFrameCoding, RoundTripsTiledFramesWithV1AndV2Records)
{
    struct Case
    {
        enc::FrameGeometry g;
        unsigned threads;
    } cases[] = {
        {{1024, 512, 512, 512, 14, false}, 0},  // two tiles side by side, like the v1 main image
        {{1024, 512, 1024, 512, 14, true}, 1},  // one tile with v2 records
        {{300, 202, 128, 64, 12, false}, 3},    // edge tiles narrower and shorter than the rest
        {{64, 40, 64, 40, 16, true}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.g.width << "x" << c.g.height << " v2 " << c.g.v2Records);
        const std::vector<uint16_t> cfa = makeCfaFrame(c.g.width, c.g.height, c.g.bits, 5);
        const std::vector<uint8_t> sample = enc::encodeFrame(c.g, cfa);
        const ImageHeader h = enc::imageHeaderFor(c.g);
        const size_t pitch = c.g.width + 6;  // a pitch wider than the row must be honoured
        std::vector<uint16_t> raw(pitch * c.g.height, 0xFFFF);
        ASSERT_EQ(decodeSample(h, sample, raw.data(), pitch, c.threads), CrxStatus::Ok);
        for (uint32_t y = 0; y < c.g.height; ++y)
            ASSERT_EQ(0, std::memcmp(&raw[y * pitch], &cfa[size_t(y) * c.g.width], c.g.width * 2))
                << "row " << y;
        EXPECT_EQ(raw[pitch - 1], 0xFFFF);  // nothing written past the row
    }
}

TEST(CrxFrameCoding, LayoutRecordsNestAndPointIntoTheSample)
{
    const enc::FrameGeometry g{256, 64, 128, 64, 14, false};
    const std::vector<uint8_t> sample = enc::encodeFrame(g, makeCfaFrame(256, 64, 14, 1));
    CodedBytes coded(sample);
    SampleLayout layout;
    ASSERT_EQ(readSampleLayout(enc::imageHeaderFor(g), coded.source(), sample.size(), layout), CrxStatus::Ok);
    ASSERT_EQ(layout.tiles.size(), 2u);
    EXPECT_EQ(layout.tiles[0].offset, enc::sampleHeaderSize(g));
    EXPECT_EQ(layout.tiles[1].offset, layout.tiles[0].offset + layout.tiles[0].size);
    EXPECT_EQ(layout.tiles[1].offset + layout.tiles[1].size, sample.size());
    EXPECT_EQ(layout.tiles[1].index, 1u);
    EXPECT_EQ(layout.tiles[0].planes[3].index, 3u);
    EXPECT_EQ(layout.tiles[0].planes[2].subbands[0].quantValue, 4u);
}

TEST(CrxFrameCoding, HeaderDamageIsRefusedBeforeAnyDecoding)
{
    const enc::FrameGeometry g{256, 64, 256, 64, 14, false};  // 108 record bytes, 4 of padding
    const std::vector<uint8_t> good = enc::encodeFrame(g, makeCfaFrame(256, 64, 14, 2));
    const ImageHeader h = enc::imageHeaderFor(g);
    auto be32 = [](std::vector<uint8_t> &b, size_t at, uint32_t v) {
        b[at] = uint8_t(v >> 24), b[at + 1] = uint8_t(v >> 16), b[at + 2] = uint8_t(v >> 8), b[at + 3] = uint8_t(v);
    };
    struct Case
    {
        const char *name;
        std::function<void(std::vector<uint8_t> &, ImageHeader &)> damage;
        CrxStatus expected;
    } cases[] = {
        {"tile marker", [](auto &b, auto &) { b[1] = 0x05; }, CrxStatus::BadHeader},
        {"plane marker", [](auto &b, auto &) { b[13] = 0x03; }, CrxStatus::BadHeader},
        {"tile size off by 8", [&](auto &b, auto &) { be32(b, 4, (b[4] << 24 | b[5] << 16 | b[6] << 8 | b[7]) + 8); }, CrxStatus::BadHeader},
        {"subband larger than plane", [&](auto &b, auto &) { be32(b, 28, 0x7FFFFFFF); }, CrxStatus::BadHeader},
        {"plane index out of order", [](auto &b, auto &) { b[20] = 0x28; }, CrxStatus::BadHeader},
        {"data past the sample", [](auto &b, auto &) { b.resize(b.size() - 8); }, CrxStatus::BadHeader},
        {"junk in header padding", [&](auto &b, auto &) { b[enc::sampleRecordBytes(g)] = 1; }, CrxStatus::BadHeader},
        {"header size beyond sample", [](auto &b, auto &hh) { hh.sampleHeaderSize = uint32_t(b.size() + 8); }, CrxStatus::BadHeader},
        {"tile count of another geometry", [](auto &, auto &hh) { hh.tileWidth = 64; }, CrxStatus::BadHeader},
        {"odd width", [](auto &, auto &hh) { hh.width = 255; }, CrxStatus::BadHeader},
        {"absurd width", [](auto &, auto &hh) { hh.width = 1u << 30; }, CrxStatus::BadHeader},
        {"zero tile height", [](auto &, auto &hh) { hh.tileHeight = 0; }, CrxStatus::BadHeader},
        {"C-RAW wavelet levels", [](auto &, auto &hh) { hh.waveletLevels = 3; }, CrxStatus::Unsupported},
        {"roll picture", [](auto &, auto &hh) { hh.encodingType = 3; }, CrxStatus::Unsupported},
        {"three planes", [](auto &, auto &hh) { hh.planes = 3; }, CrxStatus::Unsupported},
        {"plane data garbage", [&](auto &b, auto &) { std::fill(b.begin() + enc::sampleHeaderSize(g) + 8, b.end(), 0); }, CrxStatus::Corrupt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        ImageHeader hh = h;
        c.damage(bytes, hh);
        std::vector<uint16_t> raw(256 * 64, 0);
        EXPECT_EQ(decodeSample(hh, bytes, raw.data(), 256, 2), c.expected);
    }
}

// A sample of the claimed size that its source holds only in part is refused from its records,
// before any of its planes is read.
TEST(CrxFrameCoding, ASampleItsSourceHoldsOnlyInPartIsRefusedFromItsRecords)
{
    const enc::FrameGeometry g{256, 64, 128, 64, 14, false};
    const std::vector<uint8_t> sample = enc::encodeFrame(g, makeCfaFrame(256, 64, 14, 4));
    const ImageHeader h = enc::imageHeaderFor(g);
    const std::string whole = std::to_string(sample.size());
    const struct
    {
        const char *name;
        size_t held;
        std::string reason;
    } cases[] = {
        {"all but its last byte", sample.size() - 1,
         "sample data of " + whole + " bytes cannot be read, " + std::to_string(sample.size() - 1) + " are there"},
        {"part of its header", 20, "sample header of " + std::to_string(h.sampleHeaderSize) + " bytes cannot be read"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CodedBytes coded(std::vector<uint8_t>(sample.begin(), sample.begin() + std::ptrdiff_t(c.held)));
        SampleLayout layout;
        korvel::Refusal why;
        EXPECT_EQ(readSampleLayout(h, coded.source(), sample.size(), layout, &why), CrxStatus::Corrupt);
        EXPECT_EQ(why.reason(), c.reason);
    }
}

TEST(CrxImageHeader, ReadsTheCmp1FieldsOfTheM50MainTrack)
{
    // CMP1 payload of the M50 main raw track as published.
    const uint8_t cmp1[] = {0xff, 0x00, 0x00, 0x30, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x90,
                            0x00, 0x00, 0x0f, 0xd8, 0x00, 0x00, 0x0c, 0x48, 0x00, 0x00, 0x0f, 0xd8,
                            0x0e, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0xd8, 0x00, 0x00, 0x00, 0x00,
                            0x01, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00,
                            0x01, 0x01, 0x00, 0x00};
    ImageHeader h;
    ASSERT_TRUE(parseImageHeader(cmp1, sizeof cmp1, h));
    EXPECT_EQ(h.width, 6288u);
    EXPECT_EQ(h.height, 4056u);
    EXPECT_EQ(h.tileWidth, 3144u);
    EXPECT_EQ(h.tileHeight, 4056u);
    EXPECT_EQ(h.bits, 14);
    EXPECT_EQ(h.planes, 4);
    EXPECT_EQ(h.cfaLayout, 0);
    EXPECT_EQ(h.sampleHeaderSize, 0xD8u);
    EXPECT_EQ(h.tilesAcross(), 2u);
    EXPECT_EQ(checkDecodable(h), CrxStatus::Ok);
    // Its 0xD8 header bytes list two tiles; 2 x 2 tiles would need millions of records.
    ImageHeader tiny = h;
    tiny.tileWidth = tiny.tileHeight = 2;
    EXPECT_EQ(checkDecodable(tiny), CrxStatus::BadHeader);
    EXPECT_FALSE(parseImageHeader(cmp1, sizeof cmp1 - 1, h));
}

TEST(CrxFrameCoding, FewestSampleBytesIsALowerBoundEvenForFlatFrames)
{
    // A flat frame codes each plane row as one run: the cheapest the coder allows.
    for (const enc::FrameGeometry &g : {enc::FrameGeometry{1024, 512, 512, 512, 14, false},
                                        enc::FrameGeometry{8352, 64, 8352, 64, 14, true}}) {
        SCOPED_TRACE(g.width);
        const std::vector<uint16_t> flat(size_t(g.width) * g.height, 2048);
        const std::vector<uint16_t> noisy = makeCfaFrame(g.width, g.height, g.bits, 3);
        const uint64_t fewest = fewestSampleBytes(enc::imageHeaderFor(g));
        const size_t flatSize = enc::encodeFrame(g, flat).size();
        EXPECT_LE(fewest, flatSize);
        EXPECT_LE(fewest, enc::encodeFrame(g, noisy).size());
    }
}
