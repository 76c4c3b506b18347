/*
 * Codes a CFA frame into one CRX sample, with sizes in the records at the front and the coded
 * planes behind them. encodeFrame cuts the frame into tiles, splits each tile into four planes and
 * passes them to encodePlane, gathering records and data apart because a record needs its plane's
 * coded size. encodePlane predicts each sample from its neighbours and writes run lengths and
 * residuals through putRice and BitWriter. Its adaptive state starts afresh for each plane, so
 * planes do not depend on each other. The record sizes in sampleRecordBytes must agree with what
 * encodeFrame writes.
 */
#include "crx_fixture_encoder.h"

#include "crx/crx_line_coder.h"

#include <algorithm>
#include <stdexcept>

namespace fixture::crx {

namespace rules = korvel::crx::coder;

namespace {

// Packs bits most significant first. Between calls acc_ holds fewer than 8 pending bits, counted
// by fill_; older bits above them are cut off by the cast to uint8_t.
class BitWriter
{
public:
    // count <= 32
    void put(uint32_t value, int count)
    {
        if (count == 0)
            return;
        // A 32-bit value cannot be shifted by 32, hence the separate mask. At most 7 pending bits
        // plus 32 new ones fit easily in the 64-bit accumulator.
        acc_ = (acc_ << count) | (value & (count == 32 ? ~0u : (1u << count) - 1));
        fill_ += count;
        while (fill_ >= 8) {
            fill_ -= 8;
            bytes_.push_back(uint8_t(acc_ >> fill_));
        }
    }
    void zeros(int count)
    {
        for (; count > 16; count -= 16)
            put(0, 16);
        put(0, count);
    }
    std::vector<uint8_t> finish()
    {
        // Fills the last byte with zero bits, then the stream to a multiple of 8 bytes: 11 bits
        // become 2 bytes, then 8. The buffer is moved out, so the writer is finished after this.
        if (fill_)
            put(0, 8 - fill_);
        while (bytes_.size() % 8)
            bytes_.push_back(0);
        return std::move(bytes_);
    }

private:
    std::vector<uint8_t> bytes_;
    uint64_t acc_ = 0;
    int fill_ = 0;
};

// Writes the quotient m >> k as zeros, a 1 bit, then the low k bits: m = 13 with k = 2 gives 000 1
// 01 if 3 is below kEscapeQuotient. Larger quotients write kEscapeQuotient zeros, a 1 and the
// whole of m in escapeBits bits.
void putRice(BitWriter &bw, uint32_t m, int k, int escapeBits)
{
    const uint32_t q = m >> k;
    if (q < uint32_t(rules::kEscapeQuotient)) {
        bw.zeros(int(q));
        bw.put(1, 1);
        bw.put(m & ((1u << k) - 1), k);
    } else {
        bw.zeros(rules::kEscapeQuotient);
        bw.put(1, 1);
        bw.put(m, escapeBits);
    }
}

void putBe16(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void putBe32(std::vector<uint8_t> &out, uint32_t v)
{
    putBe16(out, v >> 16);
    putBe16(out, v & 0xFFFF);
}

} // namespace

std::vector<uint8_t> encodePlane(const uint16_t *samples, int width, int height, int bits)
{
    if (width <= 0 || width > rules::kMaxPlaneWidth || height <= 0)
        throw std::invalid_argument("plane size");
    rules::PlaneState st(bits);
    BitWriter bw;
    std::vector<int> zeroRow(size_t(width), 0);
    for (int y = 0; y < height; ++y) {
        const uint16_t *row = samples + size_t(y) * width;
        // Neighbours per the edge rules: above row 0 is zero; a and c repeat b at column 0,
        // d repeats b at the last column.
        auto above = [&](int x) -> int {
            x = std::clamp(x, 0, width - 1);
            return y == 0 ? 0 : samples[size_t(y - 1) * width + x];
        };
        for (int x = 0; x < width;) {
            if (row[x] >> bits)
                throw std::invalid_argument("sample too deep");
            const int b = above(x), c = above(x - 1), d = above(x + 1);
            const int a = x == 0 ? b : row[x - 1];
            // Run mode follows from the neighbours alone, so the stream carries no flag for it. If
            // the current sample already differs from a, a run length of 0 is still coded.
            if (rules::startsRun(a, b, c, d)) {
                int r = 0;
                while (x + r < width && row[x + r] == a)
                    ++r;
                putRice(bw, uint32_t(r), st.run.k(), rules::kRunEscapeBits);
                st.run.update(uint32_t(r));
                x += r;
                // A run that reaches the row's end has no interrupting sample, so nothing follows
                // its length.
                if (x == width)
                    break;
                // This sample differs from a, so its residual is not zero. Taking 1 off uses the
                // spare code and relies on foldResidual returning at least 1 here.
                const uint32_t m = rules::foldResidual(row[x], a, bits) - 1;
                putRice(bw, m, st.interruption.k(), bits);
                st.interruption.update(m);
                ++x;
                continue;
            }
            rules::RiceState &rs = st.regular[rules::activityContext(a, b, c, d)];
            const uint32_t m = rules::foldResidual(row[x], rules::medPrediction(a, b, c), bits);
            // k is read before the update because a decoder must know k before it can recover m;
            // swapping the two would put both sides out of step.
            putRice(bw, m, rs.k(), bits);
            rs.update(m);
            ++x;
        }
    }
    return bw.finish();
}

uint32_t sampleRecordBytes(const FrameGeometry &g)
{
    // Rounds up so that partial tiles at the right and bottom count: width 1152 with tiles of 640
    // gives 2 across. Both tile sizes must be above zero.
    const uint32_t tiles = ((g.width + g.tileWidth - 1) / g.tileWidth) *
                           ((g.height + g.tileHeight - 1) / g.tileHeight);
    // Each size includes the 4 bytes of tag and length. One tile takes 12 + 4 * 24 = 108 bytes, or
    // 20 + 4 * 32 = 148 with v2 records.
    const uint32_t tile = g.v2Records ? 20 : 12, plane = 12, band = g.v2Records ? 20 : 12;
    return tiles * (tile + 4 * (plane + band));
}

uint32_t sampleHeaderSize(const FrameGeometry &g) { return (sampleRecordBytes(g) + 7) / 8 * 8; }

std::vector<uint8_t> encodeFrame(const FrameGeometry &g, const std::vector<uint16_t> &cfa)
{
    if (cfa.size() != size_t(g.width) * g.height || g.width % 2 || g.height % 2 ||
        g.tileWidth % 2 || g.tileHeight % 2)
        throw std::invalid_argument("frame geometry");
    const uint32_t across = (g.width + g.tileWidth - 1) / g.tileWidth;
    const uint32_t down = (g.height + g.tileHeight - 1) / g.tileHeight;
    std::vector<uint8_t> records, data;
    for (uint32_t t = 0; t < across * down; ++t) {
        const uint32_t x0 = (t % across) * g.tileWidth, y0 = (t / across) * g.tileHeight;
        const uint32_t tw = std::min(g.tileWidth, g.width - x0);
        const uint32_t th = std::min(g.tileHeight, g.height - y0);
        std::vector<std::vector<uint8_t>> planes;
        uint32_t tileBytes = 0;
        for (uint32_t p = 0; p < 4; ++p) {
            std::vector<uint16_t> plane;
            plane.reserve(size_t(tw / 2) * (th / 2));
            // Bit 1 of p picks the row and bit 0 the column within a 2 x 2 cell, so p = 2 starts
            // at row 1, column 0. Even tile sizes keep this parity the same in every tile.
            for (uint32_t y = p >> 1; y < th; y += 2)
                for (uint32_t x = p & 1; x < tw; x += 2)
                    plane.push_back(cfa[size_t(y0 + y) * g.width + x0 + x]);
            planes.push_back(encodePlane(plane.data(), int(tw / 2), int(th / 2), g.bits));
            tileBytes += uint32_t(planes.back().size());
        }
        putBe16(records, g.v2Records ? 0xFF11 : 0xFF01);
        // The length field leaves out its own 4 bytes of tag and length.
        putBe16(records, g.v2Records ? 16 : 8);
        putBe32(records, tileBytes);
        // Only the low four bits of the tile index fit in the top nibble, so tile 17 writes 1.
        putBe32(records, (t & 15) << 28);
        if (g.v2Records)
            records.insert(records.end(), 8, 0);
        for (uint32_t p = 0; p < 4; ++p) {
            const uint32_t size = uint32_t(planes[p].size());
            putBe16(records, g.v2Records ? 0xFF12 : 0xFF02);
            putBe16(records, 8);
            putBe32(records, size);
            putBe32(records, (p << 28) | (1u << 27));  // supportsPartial, as cameras write
            putBe16(records, g.v2Records ? 0xFF13 : 0xFF03);
            putBe16(records, g.v2Records ? 16 : 8);
            putBe32(records, size);
            putBe32(records, 4u << 19);  // subband 0, quantValue 4, no padding bits
            if (g.v2Records)
                records.insert(records.end(), 8, 0);
            // Data goes in the same order as the records, which store sizes but no offsets.
            data.insert(data.end(), planes[p].begin(), planes[p].end());
        }
    }
    // Pads 108 record bytes to 112, for example. The resize would cut records off if
    // sampleRecordBytes counted too few.
    records.resize(sampleHeaderSize(g), 0);
    records.insert(records.end(), data.begin(), data.end());
    return records;
}

} // namespace fixture::crx
