/*
 * Decodes lossless JPEG (SOF3) in two steps. parseLosslessJpegHeader walks the markers up to the
 * start of scan and fills a header; decodeLosslessJpeg takes the same bytes with that header and
 * passes finished lines to a sink, top to bottom. The decoder leans on limits the parser has
 * checked, such as a nonzero line width, at most four components and a point transform below the
 * precision, so it needs a header parsed with Ok. mostLosslessJpegBytes works from the header
 * alone and bounds how long the coded data can be.
 */
#include "codec/lossless_jpeg.h"

#include "io/bit_reader.h"
#include "io/byte_order.h"

#include <algorithm>
#include <cstring>

namespace korvel {

namespace {

// The lookup has 4096 entries; codes of 13 to 16 bits take the slower search by length.
constexpr int kLookupBits = 12;

// Lookup of the next kLookupBits bits: code length and category, and the whole difference
// when the extra bits fit in the window too.
struct LookupEntry {
    uint8_t codeLength = 0;   // 0: code longer than the window (or invalid)
    uint8_t category = 0;
    uint8_t totalLength = 0;  // code + extra bits when resolved here, else 0
    int32_t difference = 0;
};

// Decodes in up to three ways: one lookup gives code and extra bits together, or just the category
// when the extra bits do not fit in the window, or a search by length finds a long code. build()
// must succeed before decode() is used.
class HuffmanDecoder {
public:
    // Codes are handed out in rising order within a length and doubled on moving to the next. With
    // one code of 2 bits and two of 3 bits they are 00, 010 and 011. `table.values` must hold as
    // many entries as the counts add up to, which parseDht ensures.
    bool build(const LosslessJpegHuffman &table)
    {
        lookup_.assign(size_t(1) << kLookupBits, LookupEntry());
        int code = 0, k = 0;
        for (int length = 1; length <= 16; ++length) {
            firstIndex_[length] = k;
            firstCode_[length] = code;
            for (int i = 0; i < table.counts[length]; ++i, ++k, ++code) {
                // A length has only 1 << length codes: a third 1-bit code would be 2 and is
                // refused. Without this, fillLookup would index past the table.
                if (code >= (1 << length))
                    return false;
                const int category = table.values[size_t(k)];
                if (length <= kLookupBits)
                    fillLookup(code, length, category);
            }
            // -1 marks a length without codes, which slowCategory then passes over.
            maxCode_[length] = table.counts[length] ? code - 1 : -1;
            code <<= 1;
        }
        values_ = table.values;
        return true;
    }

    // Decodes one difference; false on an invalid code.
    inline bool decode(JpegBitReader &bits, int32_t &difference) const
    {
        bits.fill();
        const LookupEntry &e = lookup_[bits.peek(kLookupBits)];
        // Codes are at least one bit long, so 0 can stand for "not resolved here".
        if (e.totalLength) {
            bits.skip(e.totalLength);
            difference = e.difference;
            return true;
        }
        int category;
        // The code fits the window but its extra bits do not: a 4-bit code of category 10 needs 14
        // bits.
        if (e.codeLength) {
            bits.skip(e.codeLength);
            category = e.category;
        } else if (!slowCategory(bits, category)) {
            return false;
        }
        difference = extend(category, bits);
        return true;
    }

private:
    // Turns a category's extra bits into a signed difference; values in the lower half are
    // negative. In category 3, 5 stays 5, while 2 is below 4 and becomes 2 - 8 + 1 = -5. Category
    // 0 returns early because the shift by category - 1 would be negative.
    static inline int32_t extendBits(int category, uint32_t value)
    {
        if (category == 0)
            return 0;
        // Category 16 has no extra bits and stands for this one difference.
        if (category == 16)
            return 32768;
        return value < (1u << (category - 1)) ? int32_t(value) - (1 << category) + 1 : int32_t(value);
    }

    static inline int32_t extend(int category, JpegBitReader &bits)
    {
        if (category == 0 || category == 16)
            return extendBits(category, 0);
        return extendBits(category, bits.get(category));
    }

    // Fills each window that begins with the code. Code 010 of 3 bits leaves 9 spare bits, so it
    // owns entries 1024 to 1535.
    void fillLookup(int code, int length, int category)
    {
        const int spare = kLookupBits - length;
        for (int fill = 0; fill < (1 << spare); ++fill) {
            LookupEntry &e = lookup_[size_t((code << spare) | fill)];
            e.codeLength = uint8_t(length);
            e.category = uint8_t(category);
            const int extra = (category == 16) ? 0 : category;
            if (length + extra <= kLookupBits) {
                e.totalLength = uint8_t(length + extra);
                // The extra bits are the top bits of the spare part. With 9 spare bits and
                // category 2, fill 384 is 11 followed by seven zeros: value 3, difference 3, total
                // length 5.
                const uint32_t value = extra ? uint32_t(fill >> (spare - extra)) & ((1u << extra) - 1) : 0;
                e.difference = extendBits(category, value);
            }
        }
    }

    // Handles codes the lookup has no entry for, hence the start at 13 bits. Codes of one length
    // are consecutive, so a range test finds a match, and the distance from the first code gives
    // the place in values_. No match at 16 bits means the code is invalid.
    bool slowCategory(JpegBitReader &bits, int &category) const
    {
        const uint32_t window = bits.peek(16);
        for (int length = kLookupBits + 1; length <= 16; ++length) {
            const int code = int(window >> (16 - length));
            if (maxCode_[length] >= 0 && code <= maxCode_[length] && code >= firstCode_[length]) {
                bits.skip(length);
                category = values_[size_t(firstIndex_[length] + code - firstCode_[length])];
                return true;
            }
        }
        return false;
    }

    std::vector<LookupEntry> lookup_;
    std::vector<uint8_t> values_;
    int firstCode_[17] = {0};
    int firstIndex_[17] = {0};
    int maxCode_[17] = {0};
};

// One segment may carry several tables, and a later table with the same id replaces the earlier
// one.
bool parseDht(const uint8_t *p, size_t length, LosslessJpegHeader &header, Refusal *why)
{
    size_t pos = 0;
    while (pos < length) {
        const int tc = p[pos] >> 4, th = p[pos] & 15;
        if (tc != 0 || th > 3)
            return refuse(why, false, "DHT table class %d id %d, not a lossless DC table 0..3", tc, th);
        // A table starts with one class and id byte and 16 counts, which makes 17 bytes.
        if (pos + 17 > length)
            return refuse(why, false, "DHT counts run past the segment's %zu bytes", length);
        LosslessJpegHuffman &table = header.tables[th];
        size_t total = 0;
        for (int i = 1; i <= 16; ++i) {
            table.counts[i] = p[pos + size_t(i)];
            total += table.counts[i];
        }
        pos += 17;
        if (total == 0 || total > 256 || pos + total > length)
            return refuse(why, false, "DHT table %d: %zu codes, %zu bytes left in the segment", th, total, length - pos);
        table.values.assign(p + pos, p + pos + total);
        // Lossless differences have categories 0 to 16. A larger one would also push the shifts in
        // extendBits and fillLookup beyond the width of an int.
        for (uint8_t v : table.values)
            if (v > 16)
                return refuse(why, false, "DHT table %d: category %u above 16", th, v);
        table.defined = true;
        pos += total;
    }
    return true;
}

} // namespace

LosslessJpegStatus parseLosslessJpegHeader(const uint8_t *data, size_t size, LosslessJpegHeader &header,
                                           Refusal *why)
{
    // Clears tables and fields left from an earlier parse. After a failure the header may be
    // partly filled.
    header = LosslessJpegHeader();
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return refuse(why, LosslessJpegStatus::NotJpeg, "no JPEG SOI marker");
    size_t pos = 2;
    bool haveFrame = false;
    while (pos + 4 <= size) {
        if (data[pos] != 0xFF)
            return refuse(why, LosslessJpegStatus::Corrupt, "JPEG byte %zu is 0x%02x, not a marker", pos, data[pos]);
        const int marker = data[pos + 1];
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        // The length counts its own two bytes but not the marker's. So the payload is length - 2
        // bytes, and the next marker is at pos + 2 + length.
        const size_t length = get16be(data + pos + 2);
        if (length < 2 || pos + 2 + length > size)
            return refuse(why, LosslessJpegStatus::Corrupt, "JPEG marker 0x%02x at %zu: length %zu outside the %zu bytes",
                          marker, pos, length, size);
        const uint8_t *p = data + pos + 4;
        const size_t n = length - 2;
        switch (marker) {
        case 0xC4:
            if (!parseDht(p, n, header, why))
                return LosslessJpegStatus::Corrupt;
            break;
        case 0xC3: {
            if (n < 6)
                return refuse(why, LosslessJpegStatus::Corrupt, "SOF3 segment of %zu bytes is too short", n);
            header.precision = p[0];
            header.lines = get16be(p + 1);
            header.samplesPerLine = get16be(p + 3);
            header.components = p[5];
            if (header.precision < 2 || header.precision > 16)
                return refuse(why, LosslessJpegStatus::Corrupt, "SOF3 precision %d outside 2..16", header.precision);
            // The fixed part is 6 bytes, with 3 more per component: two components need 12.
            if (header.components < 1 || header.components > 4 || n < 6 + size_t(header.components) * 3)
                return refuse(why, LosslessJpegStatus::Corrupt, "SOF3 components %d outside 1..4 or the segment",
                              header.components);
            if (header.samplesPerLine == 0)
                return refuse(why, LosslessJpegStatus::Corrupt, "SOF3 samples per line 0");
            if (header.lines == 0) // height given later by DNL
                return refuse(why, LosslessJpegStatus::Unsupported, "SOF3 lines 0 (height in a DNL marker)");
            for (int c = 0; c < header.components; ++c) {
                header.hv[c] = p[6 + c * 3 + 1];
                // 0x11 is one sample across and one down. The decoder reads one sample per
                // component at each position, so other factors do not fit its loop.
                if (header.hv[c] != 0x11)
                    return refuse(why, LosslessJpegStatus::Unsupported, "SOF3 component %d subsampled (0x%02x)", c,
                                  header.hv[c]);
            }
            haveFrame = true;
            break;
        }
        case 0xC0: case 0xC1: case 0xC2: case 0xC5: case 0xC6: case 0xC7:
        case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
            return refuse(why, LosslessJpegStatus::Unsupported, "JPEG frame marker 0x%02x, not lossless SOF3", marker);
        case 0xDD:
            if (n < 2)
                return refuse(why, LosslessJpegStatus::Corrupt, "DRI segment of %zu bytes is too short", n);
            header.restartInterval = get16be(p);
            break;
        case 0xDA: {
            if (!haveFrame)
                return refuse(why, LosslessJpegStatus::Corrupt, "SOS before any SOF3");
            if (n < 1)
                return refuse(why, LosslessJpegStatus::Corrupt, "SOS segment is empty");
            const int ns = p[0];
            // The scan must interleave all components of the frame, because the decoder makes a
            // single pass.
            if (ns != header.components)
                return refuse(why, LosslessJpegStatus::Unsupported, "SOS scans %d of %d components", ns,
                              header.components);
            if (n < 1 + size_t(ns) * 2 + 3)
                return refuse(why, LosslessJpegStatus::Corrupt, "SOS segment of %zu bytes is too short", n);
            for (int c = 0; c < ns; ++c) {
                // The upper half of the byte is the table number. Tables must be defined before
                // the scan that uses them.
                const int table = p[1 + c * 2 + 1] >> 4;
                if (table > 3 || !header.tables[table].defined)
                    return refuse(why, LosslessJpegStatus::Corrupt, "SOS component %d uses undefined table %d", c, table);
                header.componentTable[c] = table;
            }
            // The predictor follows the component pairs, and the point transform is in the low
            // half of the byte two further on. For two components these are p[5] and p[7], hence
            // the minimum of 8 bytes above.
            header.predictor = p[1 + ns * 2];
            header.pointTransform = p[1 + ns * 2 + 2] & 15;
            if (header.predictor < 1 || header.predictor > 7)
                return refuse(why, LosslessJpegStatus::Unsupported, "SOS predictor %d outside 1..7", header.predictor);
            // Keeps the shift that makes the decoder's starting prediction from going negative.
            if (header.pointTransform >= header.precision)
                return refuse(why, LosslessJpegStatus::Unsupported, "SOS point transform %d not below precision %d",
                              header.pointTransform, header.precision);
            // Entropy-coded data begins right after this segment, so parsing stops here.
            header.scanOffset = pos + 2 + length;
            return LosslessJpegStatus::Ok;
        }
        case 0xD9:
            return refuse(why, LosslessJpegStatus::NotJpeg, "JPEG EOI before any SOS");
        default: // APPn, COM, DQT and the like carry nothing for us
            break;
        }
        pos += 2 + length;
    }
    return refuse(why, LosslessJpegStatus::NotJpeg, "JPEG header of %zu bytes ends before SOS", size);
}

namespace {

// Bits of the longest difference the table codes: its code and the category's extra bits.
int longestDifferenceBits(const LosslessJpegHuffman &table)
{
    int longest = 0;
    size_t k = 0;
    for (int length = 1; length <= 16; ++length)
        for (int i = 0; i < table.counts[length] && k < table.values.size(); ++i, ++k) {
            const int category = table.values[k];
            longest = std::max(longest, length + (category == 16 ? 0 : category));
        }
    return longest;
}

} // namespace

// An upper bound built from the worst case of each part: the longest difference for each sample,
// one padding byte per restart interval, a doubling for the zero stuffed after a 0xFF byte, two
// bytes per restart marker and two for the end marker. Ten lines of 100 one-component samples at
// 20 bits, without restarts, give 2500 + 1 coded bytes, so 5002 + 2 + 2 = 5006 beyond scanOffset.
uint64_t mostLosslessJpegBytes(const LosslessJpegHeader &header)
{
    uint64_t pixelBits = 0;
    // The limit on c and the mask keep the indexing inside the arrays whatever the header holds.
    for (int c = 0; c < header.components && c < 4; ++c)
        pixelBits += uint64_t(longestDifferenceBits(header.tables[header.componentTable[c] & 3]));
    const uint64_t lines = uint64_t(std::max(header.lines, 0));
    const uint64_t bits = lines * uint64_t(std::max(header.samplesPerLine, 0)) * pixelBits;
    // An interval shorter than a line counts as one line, so the division below is never by zero.
    const uint64_t intervalLines =
        header.restartInterval && header.samplesPerLine ? std::max(header.restartInterval / header.samplesPerLine, 1) : 0;
    // Rounded up, since the last interval may be short: 11 lines at 2 per interval make 6. Without
    // restarts the scan is one interval.
    const uint64_t intervals = intervalLines ? (lines + intervalLines - 1) / intervalLines : 1;
    const uint64_t coded = (bits + 7) / 8 + intervals;
    return uint64_t(header.scanOffset) + 2 * coded + 2 * intervals + 2;
}

namespace {

LosslessJpegStatus badCode(Refusal *why, int line, size_t sample)
{
    return refuse(why, LosslessJpegStatus::Corrupt, "invalid Huffman code at line %d, sample %zu", line, sample);
}

// ra is the sample to the left, rb the one above and rc the one above left. For 100, 110 and 104,
// predictors 4 to 7 give 106, 103, 108 and 105. Working in int keeps the sums of 16-bit samples
// from wrapping early.
inline int predict(int predictor, int ra, int rb, int rc)
{
    switch (predictor) {
    case 1: return ra;
    case 2: return rb;
    case 3: return rc;
    case 4: return ra + rb - rc;
    case 5: return ra + ((rb - rc) >> 1);
    case 6: return rb + ((ra - rc) >> 1);
    default: return (ra + rb) >> 1;
    }
}

} // namespace

// The sink gets a pointer to a buffer that is reused or freed after the call, so it must copy what
// it wants to keep. Lines already passed on are not taken back when a later one fails.
LosslessJpegStatus decodeLosslessJpeg(const uint8_t *data, size_t size, const LosslessJpegHeader &header,
                                      const std::function<void(const uint16_t *line, size_t length)> &sink,
                                      Refusal *why)
{
    if (header.scanOffset > size || header.components < 1)
        return refuse(why, LosslessJpegStatus::Corrupt, "scan at %zu outside the %zu bytes of JPEG data",
                      header.scanOffset, size);
    const int nf = header.components;
    const size_t x = size_t(header.samplesPerLine);
    const size_t lineLength = header.lineLength();
    // Restarts are handled only at the start of a line. An interval of 200 with 100 samples per
    // line means every 2 lines; 0 means no restarts.
    if (header.restartInterval && header.restartInterval % header.samplesPerLine != 0)
        return refuse(why, LosslessJpegStatus::Unsupported, "restart interval %d is not whole lines of %d",
                      header.restartInterval, header.samplesPerLine);
    const int restartLines = header.restartInterval / header.samplesPerLine;

    HuffmanDecoder decoders[4];
    const HuffmanDecoder *componentDecoder[4];
    for (int c = 0; c < nf; ++c) {
        const int t = header.componentTable[c];
        if (!header.tables[t].defined)
            return refuse(why, LosslessJpegStatus::Corrupt, "component %d uses undefined table %d", c, t);
        // The decoder is built only in the next loop, but its address in the array is fixed
        // already. Components that name the same table share one decoder.
        componentDecoder[c] = &decoders[t];
    }
    for (int t = 0; t < 4; ++t)
        if (header.tables[t].defined && !decoders[t].build(header.tables[t]))
            return refuse(why, LosslessJpegStatus::Corrupt, "Huffman table %d: code counts overflow their lengths", t);

    // Prediction reaches back one line at most, so two lines are enough, whatever the image
    // height.
    std::vector<uint16_t> lines(lineLength * 2);
    uint16_t *current = lines.data();
    uint16_t *previous = lines.data() + lineLength;
    const int pt = header.pointTransform;
    // Half the sample range, used where there is no neighbour to predict from: 8192 for 14 bits
    // without a point transform.
    const int initial = 1 << (header.precision - pt - 1);

    JpegBitReader bits(data + header.scanOffset, size - header.scanOffset);
    bool firstLine = true;
    for (int y = 0; y < header.lines; ++y) {
        if (restartLines && y > 0 && y % restartLines == 0) {
            const int marker = bits.nextMarker();
            if (marker < 0xD0 || marker > 0xD7)
                return refuse(why, LosslessJpegStatus::Corrupt, "line %d: marker 0x%02x where a restart marker belongs",
                              y, marker);
            // Prediction starts afresh after a restart marker, so the line above must not be used.
            firstLine = true;
        }
        // The first sample of a line has no left neighbour, so it is predicted from the one above
        // whichever predictor is set.
        for (int c = 0; c < nf; ++c) {
            int32_t diff;
            if (!componentDecoder[c]->decode(bits, diff))
                return badCode(why, y, 0);
            const int pred = firstLine ? initial : previous[c];
            // The sum wraps modulo 65536, as lossless JPEG defines it: 40000 + 32768 becomes 7232.
            current[c] = uint16_t(pred + diff);
        }
        // The first line, or the first after a restart, has no usable line above, so it always
        // predicts from the left. Predictor 1 does the same on the other lines and can share the
        // loop.
        if (firstLine || header.predictor == 1) {
            for (size_t i = 1; i < x; ++i) {
                uint16_t *out = current + i * size_t(nf);
                for (int c = 0; c < nf; ++c) {
                    int32_t diff;
                    if (!componentDecoder[c]->decode(bits, diff))
                        return badCode(why, y, i);
                    // nf samples back is the same component one position to the left; i starts at
                    // 1, so this stays within the line.
                    out[c] = uint16_t(out[c - nf] + diff);
                }
            }
        } else {
            for (size_t i = 1; i < x; ++i) {
                uint16_t *out = current + i * size_t(nf);
                const uint16_t *above = previous + i * size_t(nf);
                for (int c = 0; c < nf; ++c) {
                    int32_t diff;
                    if (!componentDecoder[c]->decode(bits, diff))
                        return badCode(why, y, i);
                    out[c] = uint16_t(predict(header.predictor, out[c - nf], above[c], above[c - nf]) + diff);
                }
            }
        }
        // More than a few bytes of zero fill means the data ended before this line did.
        if (bits.overrunBytes() > 16)
            return refuse(why, LosslessJpegStatus::Corrupt, "entropy-coded data ends in line %d of %d", y, header.lines);
        if (pt) {
            // A copy is shifted because the next line is predicted from the unshifted samples.
            // With a transform of 2, the sink gets 4000 for 1000.
            std::vector<uint16_t> shifted(current, current + lineLength);
            for (uint16_t &v : shifted)
                v = uint16_t(v << pt);
            sink(shifted.data(), lineLength);
        } else {
            sink(current, lineLength);
        }
        // The finished line becomes the line above, and the older one is overwritten next.
        std::swap(current, previous);
        firstLine = false;
    }
    return LosslessJpegStatus::Ok;
}

} // namespace korvel
