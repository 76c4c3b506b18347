/*
 * Codes samples as lossless JPEG in two passes over one list of differences. encodeLosslessJpeg
 * predicts every sample and stores the wrapped difference, then counts size categories so that
 * codeLengths can fit a Huffman table to exactly this data. The table must be complete before the
 * second pass, because the DHT segment goes out ahead of the scan. The headers and the BitWriter
 * append to the same byte vector, so the order of calls is the order of the stream.
 */
#include "cr2/ljpeg_encoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace fixture {

namespace {

// Number of bits in the magnitude: -5 and 5 both give 3. 32768 has a category of its own, 16,
// which carries no extra bits.
int categoryOf(int diff)
{
    if (diff == 32768)
        return 16;
    int magnitude = std::abs(diff), category = 0;
    while (magnitude) {
        ++category;
        magnitude >>= 1;
    }
    return category;
}

// Signed difference in -32767..32768 from the modulo-2^16 difference.
int wrapDifference(int sample, int prediction)
{
    // Only the low 16 bits count, as a decoder adds modulo 2^16: sample 10 against prediction 12
    // gives 65534, then -2. 32768 itself stays positive to match category 16.
    int d = (sample - prediction) & 0xFFFF;
    if (d > 32768)
        d -= 65536;
    return d;
}

// Code lengths from symbol frequencies, limited to 16 bits (Annex K.2 of T.81).
std::array<int, 17> codeLengths(std::array<long, 17> freq, std::array<int, 33> &bits)
{
    std::array<long, 18> f{};
    for (int i = 0; i < 17; ++i)
        f[size_t(i)] = freq[size_t(i)];
    f[17] = 1; // reserved so no code is all ones
    std::array<int, 18> size{}, others{};
    others.fill(-1);
    for (;;) {
        int v1 = -1, v2 = -1;
        // The <= lets the highest index win a tie, so the reserved entry 17 is merged first and
        // gets one of the longest codes.
        for (int i = 0; i < 18; ++i)
            if (f[size_t(i)] && (v1 < 0 || f[size_t(i)] <= f[size_t(v1)]))
                v1 = i;
        for (int i = 0; i < 18; ++i)
            if (f[size_t(i)] && i != v1 && (v2 < 0 || f[size_t(i)] <= f[size_t(v2)]))
                v2 = i;
        if (v2 < 0)
            break;
        f[size_t(v1)] += f[size_t(v2)];
        f[size_t(v2)] = 0;
        ++size[size_t(v1)];
        // others chains the symbols of one subtree; joining two subtrees puts every symbol in both
        // one level deeper.
        while (others[size_t(v1)] >= 0) {
            v1 = others[size_t(v1)];
            ++size[size_t(v1)];
        }
        others[size_t(v1)] = v2;
        ++size[size_t(v2)];
        while (others[size_t(v2)] >= 0) {
            v2 = others[size_t(v2)];
            ++size[size_t(v2)];
        }
    }
    bits.fill(0);
    for (int i = 0; i < 18; ++i)
        if (size[size_t(i)])
            ++bits[size_t(size[size_t(i)])];
    for (int i = 32; i > 16; --i)
        while (bits[size_t(i)] > 0) {
            // Two codes of length i are siblings: one takes their shared prefix at i - 1, the
            // other shares a split code of the shorter length j. The number of codes stays the
            // same: -2 + 1 + 2 - 1 = 0.
            int j = i - 2;
            while (bits[size_t(j)] == 0)
                --j;
            bits[size_t(i)] -= 2;
            ++bits[size_t(i - 1)];
            bits[size_t(j + 1)] += 2;
            --bits[size_t(j)];
        }
    int i = 16;
    while (bits[size_t(i)] == 0)
        --i;
    --bits[size_t(i)]; // drop the reserved code
    std::array<int, 17> lengths{};
    // Assign lengths to symbols in order of decreasing frequency.
    std::vector<int> order;
    for (int s = 0; s < 17; ++s)
        if (freq[size_t(s)])
            order.push_back(s);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return freq[size_t(a)] > freq[size_t(b)]; });
    size_t k = 0;
    for (int length = 1; length <= 16; ++length)
        for (int n = 0; n < bits[size_t(length)]; ++n)
            lengths[size_t(order[k++])] = length;
    return lengths;
}

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t> &out) : out_(out) {}
    void put(uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            byte_ = uint8_t((byte_ << 1) | ((value >> i) & 1));
            if (++filled_ == 8)
                flushByte();
        }
    }
    // Pads the last byte with ones; has to run before the next marker, which must start on a byte
    // boundary.
    void finish()
    {
        while (filled_ != 0)
            put(1, 1);
    }

private:
    void flushByte()
    {
        out_.push_back(byte_);
        // A zero after 0xFF keeps coded data from reading as a marker.
        if (byte_ == 0xFF)
            out_.push_back(0x00);
        byte_ = 0;
        filled_ = 0;
    }
    std::vector<uint8_t> &out_;
    uint8_t byte_ = 0;
    int filled_ = 0;
};

void marker(std::vector<uint8_t> &out, uint8_t m)
{
    out.push_back(0xFF);
    out.push_back(m);
}

void word(std::vector<uint8_t> &out, int v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

} // namespace

std::vector<uint8_t> encodeLosslessJpeg(const std::vector<uint16_t> &samples, int samplesPerLine, int lines,
                                        int components, int precision, int predictor)
{
    const size_t lineLength = size_t(samplesPerLine) * size_t(components);
    std::vector<int> diffs(samples.size());
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < samplesPerLine; ++x)
            for (int c = 0; c < components; ++c) {
                const size_t k = size_t(y) * lineLength + size_t(x) * size_t(components) + size_t(c);
                int prediction;
                // With 14 bits the very first sample is predicted as 8192. The rest of the first
                // line looks left and the first column looks up, whatever the predictor.
                if (x == 0 && y == 0)
                    prediction = 1 << (precision - 1);
                else if (x == 0)
                    prediction = samples[k - lineLength];
                else if (y == 0 || predictor == 1)
                    prediction = samples[k - size_t(components)];
                else {
                    // c is the upper-left sample here and hides the component index, which k
                    // already includes.
                    const int a = samples[k - size_t(components)], b = samples[k - lineLength],
                              c = samples[k - lineLength - size_t(components)];
                    switch (predictor) {
                    case 2: prediction = b; break;
                    case 3: prediction = c; break;
                    case 4: prediction = a + b - c; break;
                    case 5: prediction = a + ((b - c) >> 1); break;
                    case 6: prediction = b + ((a - c) >> 1); break;
                    default: prediction = (a + b) >> 1; break;
                    }
                }
                diffs[k] = wrapDifference(samples[k], prediction);
            }
    std::array<long, 17> freq{};
    for (int d : diffs)
        ++freq[size_t(categoryOf(d))];
    std::array<int, 33> bits{};
    const std::array<int, 17> lengths = codeLengths(freq, bits);
    // Canonical codes in order of length, then symbol.
    std::array<uint32_t, 17> codes{};
    std::vector<int> symbols;
    uint32_t code = 0;
    // Lengths 1, 2 and 3 with one symbol each get 0, 10 and 110. symbols records the same order,
    // from which a decoder rebuilds the codes.
    for (int length = 1; length <= 16; ++length) {
        for (int s = 0; s < 17; ++s)
            if (lengths[size_t(s)] == length) {
                codes[size_t(s)] = code++;
                symbols.push_back(s);
            }
        code <<= 1;
    }

    std::vector<uint8_t> out;
    marker(out, 0xD8);
    marker(out, 0xC4);
    word(out, 2 + 17 + int(symbols.size()));
    out.push_back(0x00);
    for (int length = 1; length <= 16; ++length)
        out.push_back(uint8_t(bits[size_t(length)]));
    for (int s : symbols)
        out.push_back(uint8_t(s));
    marker(out, 0xC3);
    word(out, 8 + 3 * components);
    out.push_back(uint8_t(precision));
    word(out, lines);
    word(out, samplesPerLine);
    out.push_back(uint8_t(components));
    for (int c = 0; c < components; ++c) {
        out.push_back(uint8_t(c + 1));
        out.push_back(0x11);
        out.push_back(0);
    }
    marker(out, 0xDA);
    word(out, 6 + 2 * components);
    out.push_back(uint8_t(components));
    for (int c = 0; c < components; ++c) {
        out.push_back(uint8_t(c + 1));
        out.push_back(0x00);
    }
    // In a lossless scan header the predictor takes the place of the spectral start; the last byte
    // is the point transform, 0.
    out.push_back(uint8_t(predictor));
    out.push_back(0);
    out.push_back(0);
    BitWriter writer(out);
    for (int d : diffs) {
        const int category = categoryOf(d);
        writer.put(codes[size_t(category)], lengths[size_t(category)]);
        // Negative values are sent as d + 2^category - 1, so the top bit tells the sign: -5
        // becomes 2, or 010, while 5 stays 101.
        if (category > 0 && category < 16)
            writer.put(uint32_t(d < 0 ? d + (1 << category) - 1 : d) & ((1u << category) - 1), category);
    }
    writer.finish();
    marker(out, 0xD9);
    return out;
}

} // namespace fixture
