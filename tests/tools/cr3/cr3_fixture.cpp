/*
 * Builds a synthetic CR3 file in memory, together with the facts it was made from, and turns
 * command-line arguments into its options. build first settles the facts, since the frames, tags
 * and crop boxes draw on them; then it encodes the samples, fills the TIFF blocks, and only then
 * lays out the boxes, which need the final sample sizes. moov stands before mdat yet holds offsets
 * into it, so it is built twice, once to measure and once with the real offset. The noise comes
 * from generators seeded by the options, so it repeats for the same seed.
 */
#include "cr3_fixture.h"

#include "crx_fixture_encoder.h"
#include "fixture_bytes.h"

#include "cr2/preview_jpeg.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#ifndef CR3_FIXTURE_HEVC
#define CR3_FIXTURE_HEVC ""
#endif

namespace fixture::cr3 {

namespace {

// ColorData layout per body generation: word positions of the values we store.
struct ColorDataLayout
{
    int16_t version;
    // Size of the record in words. Every position below, plus 3 for the groups of four, has to
    // stay under it.
    uint32_t count;
    uint32_t asShot, daylight, shade, perChannelBlack, normalWhite, specularWhite;
};

constexpr ColorDataLayout kColorData9 = {17, 1820, 71, 136, 141, 329, 796, 797};
constexpr ColorDataLayout kColorData10 = {33, 3656, 85, 150, 155, 343, 810, 811};
constexpr ColorDataLayout kColorData11 = {48, 3778, 105, 205, 210, 363, 640, 641};

struct ModelInfo
{
    const char *model;
    uint32_t modelId;  // 0: not stored
    const ColorDataLayout *colorData;
};

// Model IDs as public model-ID tables list them; the R5 C's is not listed.
const ModelInfo kModels[] = {
    {"EOS R5", 0x80000421, &kColorData10},
    {"EOS R", 0x80000424, &kColorData9},
    {"EOS R6 Mark II", 0x80000481, &kColorData11},
    {"EOS R7", 0x80000464, &kColorData11},
    {"EOS R8", 0x80000487, &kColorData11},
    {"EOS R10", 0x80000465, &kColorData11},
    {"EOS R5 Mark II", 0x80000496, &kColorData10},
    {"EOS R6 Mark III", 0x80000518, &kColorData10},
    {"EOS R5 C", 0, &kColorData10},
    {"EOS R6", 0x80000453, &kColorData10},
    {"EOS M50", 0x412, &kColorData10},
};

// The whole name has to match, so EOS R5 Mark II never falls to EOS R5. An unknown body has no
// model ID and borrows the ColorData10 layout, which keeps the colorData pointer non-null for the
// function of that name.
ModelInfo modelInfo(const std::string &model)
{
    for (const ModelInfo &m : kModels)
        if (model == m.model)
            return m;
    return {nullptr, 0, &kColorData10};
}

const uint8_t kCanonUuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};

// Red rises with x, green with y, and the seed shifts blue modulo 256. The 160 x 120 size is
// repeated in the THMB box and in track 1, so change them together.
Bytes jpegThumbnail(uint32_t seed)
{
    const int w = 160, h = 120;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(x * 255 / w);
            p[1] = uint8_t(y * 255 / h);
            p[2] = uint8_t((x + y + seed) & 255);
        }
    return fixture::encodeRgbJpeg(rgb, w, h);
}

Bytes readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::invalid_argument("cannot read HEVC box stream " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Index into R, G1, G2, B of a position under a CMP1 CFA layout.
int rggbAt(uint8_t layout, uint32_t y, uint32_t x)
{
    // Indexed by layout, row parity and column parity. Layout 1 has rows G1 R and B G2, so y = 5,
    // x = 3 reads patterns[1][1][1] = 2, G2.
    static const int patterns[4][2][2] = {{{0, 1}, {2, 3}}, {{1, 0}, {3, 2}}, {{2, 3}, {0, 1}}, {{3, 2}, {1, 0}}};
    return patterns[layout & 3][y & 1][x & 1];
}

// Main frame: masked margins at the black level with noise; an active area with smooth colour
// fields, noise, a clipped highlight (long flat runs) and a dark corner.
std::vector<uint16_t> mainFrame(const Options &o, const Facts &f)
{
    std::mt19937 rng(o.seed);
    const int maxValue = (1 << f.bits) - 1;
    std::vector<uint16_t> frame(size_t(o.width) * o.height);
    for (uint32_t y = 0; y < o.height; ++y)
        for (uint32_t x = 0; x < o.width; ++x) {
            const int p = rggbAt(o.cfaLayout, y, x);
            // One draw per margin pixel, two per active one, the second even where the highlight
            // overwrites it. Adding or dropping a draw shifts the noise of the later samples for a
            // given seed.
            const int noise = int(rng() % 13) - 6;
            int v = f.black[p] + noise;
            if (x >= f.activeLeft && y >= f.activeTop) {
                const double u = double(x - f.activeLeft) / (o.width - f.activeLeft);
                const double w = double(y - f.activeTop) / (o.height - f.activeTop);
                const double channel[4] = {0.55, 1.0, 1.0, 0.7};
                // Light over black, plus -20..20 of noise. Green at u = 0.5, w = 0 gets 4900, red
                // 0.55 of it, about 2695. The sine can pull the light negative: for p = 3, u = 0.2
                // and w near 1, 400 + 1800 - 2615 is about -415, so the value falls below black.
                v += int(channel[p] * (400 + 9000 * u + 3000 * w * std::sin(6 * u + p))) +
                     int(rng() % 41) - 20;
                if (u > 0.7 && u < 0.85 && w > 0.2 && w < 0.5)
                    v = f.specularWhite;  // clipped
            }
            // The clamp has to come before the cast, or a negative value would wrap to a large
            // code.
            frame[size_t(y) * o.width + x] = uint16_t(std::clamp(v, 0, maxValue));
        }
    return frame;
}

// Dual-pixel frame: one photodiode of each pair, about half the signal of the main frame.
std::vector<uint16_t> dualFrame(const Options &o, const Facts &f, const std::vector<uint16_t> &main)
{
    std::mt19937 rng(o.seed + 101);
    std::vector<uint16_t> dual(main.size());
    for (uint32_t y = 0; y < o.height; ++y)
        for (uint32_t x = 0; x < o.width; ++x) {
            const size_t i = size_t(y) * o.width + x;
            const int black = f.black[rggbAt(o.cfaLayout, y, x)];
            // Only the light above black is halved: with black 512, a main sample of 4512 gives
            // 2512, give or take 3. Blown areas of the main frame therefore land at about half
            // their light here and are noisy, not flat.
            const int v = black + (int(main[i]) - black) / 2 + int(rng() % 7) - 3;
            dual[i] = uint16_t(std::clamp(v, 0, (1 << f.bits) - 1));
        }
    return dual;
}

// Keeps the first 2 x 2 cell of each 4 x 4 block, so the CFA phase is the same as in the main
// frame: y = 5 reads row 2 * 4 + 1 = 9. sw and sh must be even and at most half the main size.
std::vector<uint16_t> smallFrame(const Options &o, const std::vector<uint16_t> &main, uint32_t sw, uint32_t sh)
{
    std::vector<uint16_t> small(size_t(sw) * sh);
    for (uint32_t y = 0; y < sh; ++y)
        for (uint32_t x = 0; x < sw; ++x)
            small[size_t(y) * sw + x] = main[size_t((y / 2) * 4 + (y & 1)) * o.width + (x / 2) * 4 + (x & 1)];
    return small;
}

// Codec header for one raw track. g must be the geometry passed to encodeFrame, because the
// sample's header size is worked out from it. levels is only stated here; the encoder is not told
// of it.
Bytes cmp1(const crx::FrameGeometry &g, int levels, uint8_t cfaLayout)
{
    Bytes p;
    be16(p, 0xFF00);
    be16(p, 0x0030);
    be16(p, 0x0100);
    be16(p, 0);
    be32(p, g.width);
    be32(p, g.height);
    be32(p, g.tileWidth);
    be32(p, g.tileHeight);
    p.push_back(uint8_t(g.bits));
    p.push_back(uint8_t(0x40 | (cfaLayout & 3)));  // four planes, the CFA layout
    p.push_back(uint8_t(levels & 15));
    p.push_back(0);
    be32(p, crx::sampleHeaderSize(g));
    be32(p, 0);
    for (int i = 0; i < 4; ++i)
        be32(p, 0x01010000);
    return box("CMP1", p);
}

// Image area: the crop, the masked rectangles and the active area, inclusive coordinates.
Bytes cdi1(const Options &o, const Facts &f, bool main, uint32_t w, uint32_t h)
{
    Bytes p;
    // Coordinates go out as 16-bit words; build's limit of 16384 keeps the frame's own in range.
    auto words = [&](std::initializer_list<uint32_t> list) {
        for (uint32_t v : list)
            be16(p, v);
    };
    if (!o.iad1)
        return fullBox("CDI1", 0, 0, {});
    if (main) {
        words({0, 0, w, h, 1, 2, 1, 0});
        // A given crop replaces only this rectangle. Otherwise a 1200 x 800 frame with margins 96
        // and 48 and inset 16 gives 112, 64, 1183, 783.
        if (o.cropRect.size() == 4)
            words({o.cropRect[0], o.cropRect[1], o.cropRect[2], o.cropRect[3]});
        else
            words({f.activeLeft + f.cropInset, f.activeTop + f.cropInset, w - 1 - f.cropInset, h - 1 - f.cropInset});
        words({0, 0, f.activeLeft - 1, h - 1});
        words({f.activeLeft, 0, w - 1, f.activeTop - 1});
        words({f.activeLeft, f.activeTop, w - 1, h - 1});
    } else {
        words({0, 0, w, h, 1, 0, 1, 0});
        words({1, 0, w - 2, h - 1});
        words({0, 0, w - 1, h - 1});
    }
    return fullBox("CDI1", 0, 0, box("IAD1", p));
}

// Sample entry for the image tracks. The fixed fields take 82 bytes and the child boxes start
// right behind them, so a field added or dropped here would move CMP1, CDI1 and JPEG away from
// where a reader looks.
Bytes crawEntry(uint32_t w, uint32_t h, bool jpeg, const Bytes &children)
{
    Bytes p(6, 0);
    be16(p, 1);
    p.insert(p.end(), 16, 0);
    be16(p, w);
    be16(p, h);
    be32(p, 0x00480000);
    be32(p, 0x00480000);
    be32(p, 0);
    be16(p, 1);
    p.insert(p.end(), 32, 0);
    be16(p, 0x18);
    be16(p, 0xFFFF);
    be16(p, jpeg ? 3 : 1);
    be16(p, jpeg ? 0 : 1);
    append(p, children);
    append(p, box("free", Bytes(4, 0)));
    return box("CRAW", p);
}

Bytes matrix()
{
    Bytes m;
    // Identity matrix; the last value is 2.30 fixed point, so 0x40000000 is 1, where 0x10000 is 1
    // in 16.16.
    const uint32_t values[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    for (uint32_t v : values)
        be32(m, v);
    return m;
}

// Describes a track with exactly one sample in one chunk. sampleOffset counts from the start of
// the file. Boxes are assembled from the inside out, as each needs its finished payload.
Bytes trak(uint32_t id, bool video, uint32_t w, uint32_t h, const Bytes &sampleEntry, uint32_t sampleSize,
           uint64_t sampleOffset, const Options &o)
{
    Bytes tkhd;
    be32(tkhd, 0);
    be32(tkhd, 0);
    be32(tkhd, id);
    be32(tkhd, 0);
    be32(tkhd, 1);
    tkhd.insert(tkhd.end(), 8, 0);
    be16(tkhd, 0);
    be16(tkhd, 0);
    be16(tkhd, 0);
    be16(tkhd, 0);
    append(tkhd, matrix());
    be32(tkhd, w << 16);
    be32(tkhd, h << 16);

    Bytes mdhd;
    be32(mdhd, 0);
    be32(mdhd, 0);
    be32(mdhd, 1);
    be32(mdhd, 1);
    be16(mdhd, 0x55C4);  // "und"
    be16(mdhd, 0);

    Bytes hdlr;
    be32(hdlr, 0);
    append(hdlr, std::string(video ? "vide" : "meta"));
    hdlr.insert(hdlr.end(), 12, 0);
    hdlr.push_back(0);

    Bytes vmhd;
    be16(vmhd, 0);
    be16(vmhd, 0);
    be16(vmhd, 0);
    be16(vmhd, 0);

    Bytes dref;
    be32(dref, 1);
    // Flag 1 says the media data is in this same file, which is why no location follows.
    append(dref, fullBox("url ", 0, 1, {}));

    Bytes stsd;
    be32(stsd, 1);
    append(stsd, sampleEntry);
    Bytes stts, stsc, stsz, co64;
    be32(stts, 1), be32(stts, 1), be32(stts, 1);
    be32(stsc, 1), be32(stsc, 1), be32(stsc, 1), be32(stsc, 1);
    // A size of 0 means a table follows with one size per sample; otherwise the one size holds for
    // all samples. Both forms describe the same single sample.
    if (o.sampleSizeTable)
        be32(stsz, 0), be32(stsz, 1), be32(stsz, sampleSize);
    else
        be32(stsz, sampleSize), be32(stsz, 1);
    be32(co64, 1);
    // The 32-bit and 64-bit forms need different box names, so the choice here and the one for
    // stbl below must agree.
    if (o.chunkOffsets32)
        be32(co64, uint32_t(sampleOffset));
    else
        be64(co64, sampleOffset);

    Bytes stbl;
    append(stbl, fullBox("stsd", 0, 0, stsd));
    append(stbl, fullBox("stts", 0, 0, stts));
    append(stbl, fullBox("stsc", 0, 0, stsc));
    append(stbl, fullBox("stsz", 0, 0, stsz));
    append(stbl, box("free", {}));
    append(stbl, fullBox(o.chunkOffsets32 ? "stco" : "co64", 0, 0, co64));

    Bytes minf;
    append(minf, video ? fullBox("vmhd", 0, 1, vmhd) : fullBox("nmhd", 0, 0, {}));
    append(minf, box("dinf", fullBox("dref", 0, 0, dref)));
    append(minf, box("stbl", stbl));

    Bytes mdia;
    append(mdia, fullBox("mdhd", 0, 0, mdhd));
    append(mdia, fullBox("hdlr", 0, 0, hdlr));
    append(mdia, box("minf", minf));

    Bytes t;
    append(t, fullBox("tkhd", 0, 3, tkhd));
    append(t, box("mdia", mdia));
    return box("trak", t);
}

// A CTMD record: little-endian header, then the payload.
Bytes ctmdRecord(uint16_t type, const Bytes &payload)
{
    Bytes r;
    // The size counts the 12 header bytes: a 28-byte payload gives 40. build steps from record to
    // record by it.
    le32(r, uint32_t(12 + payload.size()));
    le16(r, type);
    const bool tiff = type >= 7 && type <= 9;
    r.push_back(tiff ? 1 : 0);
    r.push_back(tiff ? 1 : 0);
    r.push_back(0);
    r.push_back(1);
    r.push_back(type == 1 || type == 3 ? 0 : 0xFF);
    r.push_back(type == 1 || type == 3 ? 0 : 0xFF);
    append(r, payload);
    return r;
}

// Lays the facts into the body's word layout; every other word stays 0. The result is
// little-endian bytes, as wordsOf expects.
Bytes colorData(const ModelInfo &m, const Facts &f)
{
    const ColorDataLayout &c = *m.colorData;
    std::vector<uint16_t> words(c.count, 0);
    words[0] = uint16_t(c.version);
    for (int i = 0; i < 4; ++i) {
        words[c.asShot + i] = f.wbAsShot[i];
        words[c.daylight + i] = f.wbDaylight[i];
        words[c.shade + i] = f.wbShade[i];
        words[c.perChannelBlack + i] = uint16_t(f.black[i]);
    }
    words[c.normalWhite] = uint16_t(f.normalWhite);
    words[c.specularWhite] = uint16_t(f.specularWhite);
    Bytes b;
    for (uint16_t w : words)
        le16(b, w);
    return b;
}

std::vector<uint16_t> wordsOf(const Bytes &le)
{
    std::vector<uint16_t> w;
    for (size_t i = 0; i + 1 < le.size(); i += 2)
        w.push_back(uint16_t(le[i] | (le[i + 1] << 8)));
    return w;
}

} // namespace

Result build(const Options &o)
{
    if (o.frames != 1 && o.frames != 2)
        throw std::invalid_argument("--frames must be 1 or 2");
    // Even sizes keep whole CFA cells. At the minimum of 64 x 32 the margins below still come to 4
    // and 2, so the masked rectangles in CDI1 do not vanish.
    if (o.width < 64 || o.height < 32 || o.width % 2 || o.height % 2 || o.width > 16384 || o.height > 16384)
        throw std::invalid_argument("--width and --height must be even, at least 64 x 32 and at most 16384");
    Result res;
    Facts &f = res.facts;
    f.model = o.writtenModel.empty() ? o.model : o.writtenModel;
    // Masked margins and crop inset shrink with small frames (96, 48 and 16 from 1152 x 592 up).
    f.activeLeft = std::min<uint32_t>(f.activeLeft, (o.width / 12) & ~1u);
    // 1088 x 560 gives margins 90 and 46 and an inset of 14. Rounding down to even keeps the
    // active area and the crop on the frame's CFA phase. This has to precede mainFrame, which
    // reads the margins.
    f.activeTop = std::min<uint32_t>(f.activeTop, (o.height / 12) & ~1u);
    f.cropInset = std::min<uint32_t>(f.cropInset, (f.activeTop / 3) & ~1u);
    // Looked up by o.model even when another name is written, so the layout and the default ID
    // follow the chosen body.
    const ModelInfo info = modelInfo(o.model);
    const uint32_t modelId = o.modelId < 0 ? info.modelId : uint32_t(o.modelId);
    const uint32_t W = o.width, H = o.height;

    res.frames[0] = mainFrame(o, f);
    if (o.frames == 2)
        res.frames[1] = dualFrame(o, f, res.frames[0]);
    // The small raw track keeps whole 2 x 2 cells: half the size, rounded down to even.
    const uint32_t sw = (W / 2) & ~1u, sh = (H / 2) & ~1u;
    const std::vector<uint16_t> small = smallFrame(o, res.frames[0], sw, sh);

    // v1 files get two tiles across; the first is half the width rounded up to even, so that both
    // tiles hold whole cells at any even width.
    const uint32_t tileWidth = o.v2Records ? W : (W / 2 + 1) & ~1u;
    const crx::FrameGeometry mainGeometry{W, H, tileWidth, H, f.bits, o.v2Records};
    const crx::FrameGeometry smallGeometry{sw, sh, sw, sh, f.bits, o.v2Records};
    const Bytes mainSample = crx::encodeFrame(mainGeometry, res.frames[0]);
    const Bytes smallSample = crx::encodeFrame(smallGeometry, small);
    Bytes dualSample;
    if (o.frames == 2)
        dualSample = crx::encodeFrame(mainGeometry, res.frames[1]);
    const Bytes jpeg = jpegThumbnail(o.seed);

    // Metadata blocks.
    TiffBlock ifd0;
    // Width of the default crop, not of o.cropRect: 1200 - 96 - 32 = 1072, the same as 112 to 1183
    // inclusive in CDI1.
    ifd0.longs(0x100, {W - f.activeLeft - 2 * f.cropInset});
    ifd0.longs(0x101, {H - f.activeTop - 2 * f.cropInset});
    ifd0.shorts(0x102, {8, 8, 8});
    ifd0.shorts(0x103, {6});
    ifd0.ascii(0x10F, f.make);
    ifd0.ascii(0x110, "Canon " + f.model);
    ifd0.shorts(0x112, {f.orientation});
    ifd0.rational(0x11A, 72, 1);
    ifd0.rational(0x11B, 72, 1);
    ifd0.shorts(0x128, {2});
    ifd0.ascii(0x132, f.dateTime);
    ifd0.ascii(0x13B, "Test Artist");
    ifd0.ascii(0x8298, o.copyright);

    TiffBlock exif;
    exif.rational(0x829A, 1, 100);
    exif.rational(0x829D, 56, 10);
    exif.shorts(0x8822, {3});
    exif.shorts(0x8827, {f.iso});
    exif.shorts(0x8830, {2});
    exif.longs(0x8832, {f.iso});
    exif.undefined(0x9000, {'0', '2', '3', '1'});
    exif.ascii(0x9003, f.dateTimeOriginal);
    exif.ascii(0x9004, f.dateTimeOriginal);
    exif.ascii(0x9010, "+02:00");
    exif.rational(0x920A, 50, 1);
    exif.undefined(0x9286, Bytes(264, 0));
    exif.ascii(0x9290, "42");
    if (!o.makerNoteSerial)
        exif.ascii(0xA431, f.serial);
    exif.ascii(0xA434, "RF50mm F1.8 STM");

    TiffBlock makerNote;
    makerNote.ascii(0x0006, "Canon " + f.model);
    makerNote.ascii(0x0007, "Firmware Version 1.8.1");
    if (modelId)
        makerNote.longs(0x0010, {modelId});
    makerNote.ascii(0x0096, "QX0417");
    if (o.makerNoteSerial) {
        makerNote.longs(0x000C, {o.makerNoteSerial});
        if (o.serialFormat)
            makerNote.longs(0x0015, {o.serialFormat});
    }
    // 17 words take 34 bytes, the value of the first word. Words 5 to 8 are the crop's inclusive
    // left, top, right and bottom, worked out as for the default CDI1 crop.
    makerNote.shorts(0x00E0, {34, uint16_t(W), uint16_t(H), 0, 0, uint16_t(f.activeLeft + f.cropInset),
                              uint16_t(f.activeTop + f.cropInset), uint16_t(W - 1 - f.cropInset),
                              uint16_t(H - 1 - f.cropInset), 0, 0, 0, 0, 0, 0, 0, 0});
    const Bytes colours = colorData(info, f);
    if (o.colorData == ColorDataPlace::MakerNote)
        makerNote.shorts(0x4001, wordsOf(colours));

    TiffBlock gps;
    gps.bytes(0x0000, {2, 3, 0, 0});

    // CTMD: time stamp, exposure, and (where the camera keeps it) the colour data.
    Bytes ctmd;
    {
        Bytes t;
        le16(t, 0), le16(t, 2024);
        for (uint8_t b : {6, 15, 10, 21, 33, 42})
            t.push_back(b);
        t.resize(12, 0);
        append(ctmd, ctmdRecord(1, t));
        Bytes e;
        // Aperture 56/10, exposure 1/100 and the ISO repeat the Exif block's values; change both
        // together.
        le16(e, 56), le16(e, 10), le16(e, 1), le16(e, 100), le32(e, f.iso);
        e.resize(28, 0);
        append(ctmd, ctmdRecord(5, e));
        if (o.colorData == ColorDataPlace::TimedMetadata) {
            TiffBlock mn;
            mn.shorts(0x4001, wordsOf(colours));
            const Bytes tiff = mn.build();
            Bytes rec;
            // An extra part of 8 + 8 = 16 bytes ahead of the maker note, so that a reader has to
            // step by part lengths to reach 0x927C.
            if (o.ctmdLeadingPart) {
                le32(rec, 16), le32(rec, 0x8769);
                rec.insert(rec.end(), 8, 0xA5);
            }
            le32(rec, uint32_t(8 + tiff.size()));
            le32(rec, 0x927C);
            append(rec, tiff);
            append(ctmd, ctmdRecord(8, rec));
        }
    }
    std::vector<std::pair<uint16_t, uint32_t>> ctmdTypes;
    // The types and sizes are read back from the finished bytes, so the CTMD sample entry lists
    // exactly the records that were written. Each size is at least 12, so the loop always
    // advances.
    for (size_t pos = 0; pos + 6 <= ctmd.size();) {
        const uint32_t size = uint32_t(ctmd[pos] | ctmd[pos + 1] << 8 | ctmd[pos + 2] << 16 | ctmd[pos + 3] << 24);
        ctmdTypes.push_back({uint16_t(ctmd[pos + 4] | ctmd[pos + 5] << 8), size});
        pos += size;
    }

    // Thumbnail box.
    Bytes thmb;
    if (o.thumbnail == Thumbnail::Jpeg) {
        res.thumbnail = jpeg;
        be32(thmb, 0);
        be16(thmb, 160), be16(thmb, 120);
        be32(thmb, uint32_t(jpeg.size()));
        be16(thmb, 1), be16(thmb, 0);
        append(thmb, jpeg);
        while (thmb.size() % 4)
            thmb.push_back(0);
    } else {
        // Only the THMB box changes: track 1 still carries the JPEG.
        res.thumbnail = readFile(o.hevcBoxStream.empty() ? CR3_FIXTURE_HEVC : o.hevcBoxStream);
        be32(thmb, 0x01000000);
        be16(thmb, 160), be16(thmb, 120);
        be32(thmb, uint32_t(res.thumbnail.size()));
        be16(thmb, 1), be16(thmb, 0);
        append(thmb, res.thumbnail);
    }

    // Samples in mdat: JPEG, small raw, main raw, CTMD, dual raw.
    std::vector<const Bytes *> samples = {&jpeg, &smallSample, &mainSample, &ctmd};
    if (o.frames == 2)
        samples.push_back(&dualSample);
    uint64_t mdatPayload = 0;
    for (const Bytes *s : samples)
        mdatPayload += s->size();

    Bytes ftyp;
    append(ftyp, std::string("crx "));
    be32(ftyp, 1);
    append(ftyp, std::string("crx isom"));
    const Bytes ftypBox = box("ftyp", ftyp);

    // Builds the whole moov box for an mdat at the given offset. Each offset is written at a fixed
    // width, so the box has the same size for any mdatOffset; the measuring call with 0 relies on
    // that.
    auto buildMoov = [&](uint64_t mdatOffset) {
        Bytes canon(kCanonUuid, kCanonUuid + 16);
        append(canon, box("CNCV", [&] {
                   Bytes v;
                   append(v, std::string(o.v2Records ? "CanonCR3_002/00.10.00/00.00.00"
                                                     : "CanonCR3_001/00.10.00/00.00.00"));
                   return v;
               }()));
        Bytes cctp;
        be32(cctp, 0), be32(cctp, 1), be32(cctp, o.frames == 2 ? 4 : 3);
        auto ccdt = [&](uint64_t type, uint32_t dual, uint32_t index) {
            Bytes c;
            be64(c, type), be32(c, dual), be32(c, index);
            append(cctp, box("CCDT", c));
        };
        // The last argument is the id of the track described; track 4, the CTMD, has no entry.
        ccdt(0x10, 0, 1);
        ccdt(1, 0, 2);
        ccdt(0, 0, 3);
        if (o.frames == 2)
            ccdt(4, 1, 5);
        append(canon, box("CCTP", cctp));
        Bytes ctbo;
        be32(ctbo, 4);
        // Only entry 3 is filled: it spans mdat with its 16-byte header.
        for (uint32_t i = 1; i <= 4; ++i) {
            be32(ctbo, i);
            be64(ctbo, i == 3 ? mdatOffset : 0);
            be64(ctbo, i == 3 ? 16 + mdatPayload : 0);
        }
        append(canon, box("CTBO", ctbo));
        append(canon, box("CMT1", ifd0.build()));
        append(canon, box("CMT2", exif.build()));
        append(canon, box("CMT3", makerNote.build()));
        append(canon, box("CMT4", gps.build()));
        append(canon, box("THMB", thmb));

        Bytes moov;
        append(moov, box("uuid", canon));
        Bytes mvhd;
        be32(mvhd, 0), be32(mvhd, 0), be32(mvhd, 1), be32(mvhd, 1);
        be32(mvhd, 0x00010000);
        be16(mvhd, 0x0100);
        mvhd.insert(mvhd.end(), 10, 0);
        append(mvhd, matrix());
        mvhd.insert(mvhd.end(), 24, 0);
        be32(mvhd, o.frames == 2 ? 6 : 5);
        append(moov, fullBox("mvhd", 0, 0, mvhd));

        std::vector<uint64_t> offsets;
        // Skips the mdat header: 4 bytes of size, 4 of name and 8 of long size.
        uint64_t at = mdatOffset + 16;
        for (const Bytes *s : samples) {
            offsets.push_back(at);
            at += s->size();
        }
        const int levels = o.cmp1WaveletLevels;
        append(moov, trak(1, true, 160, 120, crawEntry(160, 120, true, box("JPEG", Bytes(4, 0))),
                          uint32_t(jpeg.size()), offsets[0], o));
        Bytes smallKids = cmp1(smallGeometry, levels, o.cfaLayout);
        append(smallKids, cdi1(o, f, false, sw, sh));
        append(moov, trak(2, true, sw, sh, crawEntry(sw, sh, false, smallKids), uint32_t(smallSample.size()),
                          offsets[1], o));
        Bytes mainKids = cmp1(mainGeometry, levels, o.cfaLayout);
        append(mainKids, cdi1(o, f, true, W, H));
        append(moov, trak(3, true, W, H, crawEntry(W, H, false, mainKids), uint32_t(mainSample.size()),
                          offsets[2], o));
        Bytes ctmdEntry(6, 0);
        be16(ctmdEntry, 1);
        be32(ctmdEntry, uint32_t(ctmdTypes.size()));
        for (const auto &t : ctmdTypes) {
            be16(ctmdEntry, 0);
            be16(ctmdEntry, t.first);
            be32(ctmdEntry, t.second);
        }
        append(moov, trak(4, false, 0, 0, box("CTMD", ctmdEntry), uint32_t(ctmd.size()), offsets[3], o));
        if (o.frames == 2)
            append(moov, trak(5, true, W, H, crawEntry(W, H, false, mainKids), uint32_t(dualSample.size()),
                              offsets[4], o));
        return box("moov", moov);
    };

    const uint64_t mdatOffset = ftypBox.size() + buildMoov(0).size();
    Bytes &file = res.file;
    append(file, ftypBox);
    append(file, buildMoov(mdatOffset));
    // Size 1 announces the 64-bit size after the name. It is used for small files as well, as the
    // offsets count on a 16-byte header.
    be32(file, 1);
    append(file, std::string("mdat"));
    be64(file, 16 + mdatPayload);
    uint64_t at = file.size();
    for (const Bytes *s : samples) {
        // Records where each raw sample lies in the file; at equals the offset its track was
        // given. With one frame res.dualSample keeps its default.
        if (s == &mainSample)
            res.mainSample = {at, s->size()};
        if (s == &dualSample)
            res.dualSample = {at, s->size()};
        at += s->size();
        append(file, *s);
    }
    return res;
}

// Applies the arguments in order, so a repeated option takes the last value. On false, error is
// set and o may already hold the earlier options. The frame count and sizes are checked by build,
// which throws.
bool parseArguments(const std::vector<std::string> &args, Options &o, std::string &error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Moves i past the value, so the main loop does not take it for an option.
        auto value = [&](std::string &out) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        auto number = [&](uint32_t &out) {
            std::string v;
            if (!value(v))
                return false;
            try {
                size_t used = 0;
                const unsigned long n = std::stoul(v, &used);
                // stoul stops at the first character that is no digit; used exposes the rest, as
                // with 12px, where it is 2 of 4.
                if (used != v.size() || n > 0xFFFFFFFFul)
                    throw std::invalid_argument(v);
                out = uint32_t(n);
            } catch (const std::exception &) {
                error = a + ": not a number: " + v;
                return false;
            }
            return true;
        };
        std::string v;
        uint32_t n = 0;
        if (a == "--frames") {
            if (!number(n))
                return false;
            o.frames = int(n);
        } else if (a == "--width") {
            if (!number(o.width))
                return false;
        } else if (a == "--height") {
            if (!number(o.height))
                return false;
        } else if (a == "--seed") {
            if (!number(o.seed))
                return false;
        } else if (a == "--model") {
            if (!value(o.model))
                return false;
        } else if (a == "--written-model") {
            if (!value(o.writtenModel))
                return false;
        } else if (a == "--model-id") {
            if (!value(v))
                return false;
            try {
                size_t used = 0;
                // Base 0 accepts 0x80000421 as well as decimal. none leaves used at 0, hence its
                // exemption below; it gives ID 0, which build leaves out of the maker note.
                const unsigned long long id = v == "none" ? 0 : std::stoull(v, &used, 0);
                if ((v != "none" && used != v.size()) || id > 0xFFFFFFFFull)
                    throw std::invalid_argument(v);
                o.modelId = int64_t(id);
            } catch (const std::exception &) {
                error = "--model-id takes a number or none: " + v;
                return false;
            }
        } else if (a == "--thumbnail") {
            if (!value(v))
                return false;
            if (v != "jpeg" && v != "hevc") {
                error = "--thumbnail takes jpeg or hevc";
                return false;
            }
            o.thumbnail = v == "jpeg" ? Thumbnail::Jpeg : Thumbnail::Hevc;
        } else if (a == "--hevc-boxes") {
            if (!value(o.hevcBoxStream))
                return false;
        } else if (a == "--colordata") {
            if (!value(v))
                return false;
            if (v != "makernote" && v != "ctmd") {
                error = "--colordata takes makernote or ctmd";
                return false;
            }
            o.colorData = v == "ctmd" ? ColorDataPlace::TimedMetadata : ColorDataPlace::MakerNote;
        } else if (a == "--v2") {
            o.v2Records = true;
        } else if (a == "--craw") {
            // Changes only what CMP1 states, not how the samples are coded.
            o.cmp1WaveletLevels = 3;
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    return true;
}

} // namespace fixture::cr3
