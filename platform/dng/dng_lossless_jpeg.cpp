#include "dng_lossless_jpeg.h"

#include "dng_exception.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kSymbols = 17; // difference categories 0 to 16

struct HuffmanTable
{
    uint8_t bits[17] = {};    // bits[l]: number of codes of length l
    uint8_t values[kSymbols] = {};
    uint32_t valueCount = 0;
    uint16_t code[kSymbols] = {};
    uint8_t size[kSymbols] = {};
};

// Code lengths from symbol counts, limited to 16 bits, with the all-ones code kept free (T.81 K.2).
HuffmanTable buildTable(const uint64_t *counts)
{
    constexpr int kReserved = kSymbols; // one extra symbol that takes the all-ones code
    uint64_t freq[kSymbols + 1];
    int codesize[kSymbols + 1] = {};
    int others[kSymbols + 1];
    for (int i = 0; i < kSymbols; ++i)
        freq[i] = counts[i];
    freq[kReserved] = 1;
    std::fill(std::begin(others), std::end(others), -1);

    for (;;) {
        int c1 = -1, c2 = -1;
        uint64_t v = ~uint64_t(0);
        for (int i = 0; i <= kReserved; ++i)
            if (freq[i] && freq[i] <= v) { v = freq[i]; c1 = i; }
        v = ~uint64_t(0);
        for (int i = 0; i <= kReserved; ++i)
            if (freq[i] && freq[i] <= v && i != c1) { v = freq[i]; c2 = i; }
        if (c2 < 0)
            break;
        freq[c1] += freq[c2];
        freq[c2] = 0;
        ++codesize[c1];
        while (others[c1] >= 0) { c1 = others[c1]; ++codesize[c1]; }
        others[c1] = c2;
        ++codesize[c2];
        while (others[c2] >= 0) { c2 = others[c2]; ++codesize[c2]; }
    }

    int bits[40] = {};
    for (int i = 0; i <= kReserved; ++i)
        if (codesize[i])
            ++bits[codesize[i]];
    for (int i = 39; i > 16; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0)
                --j;
            bits[i] -= 2;
            bits[i - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    }
    int longest = 16;
    while (bits[longest] == 0)
        --longest;
    bits[longest] -= 1; // drop the reserved code

    HuffmanTable table;
    for (int l = 1; l <= 16; ++l)
        table.bits[l] = uint8_t(bits[l]);
    for (int l = 1; l < 40; ++l)
        for (int s = 0; s < kSymbols; ++s)
            if (codesize[s] == l)
                table.values[table.valueCount++] = uint8_t(s);

    // Assign codes in order of length (T.81 C.2), to the symbols sorted by length above.
    uint32_t code = 0;
    uint32_t k = 0;
    for (int l = 1; l <= 16; ++l) {
        for (int n = 0; n < table.bits[l]; ++n, ++k) {
            table.code[table.values[k]] = uint16_t(code++);
            table.size[table.values[k]] = uint8_t(l);
        }
        code <<= 1;
    }
    return table;
}

// Entropy-coded segment writer with 0xFF byte stuffing.
class BitWriter
{
public:
    explicit BitWriter(std::vector<uint8_t> &out) : fOut(out) {}

    void put(uint32_t value, int count)
    {
        fAcc = (fAcc << count) | (value & ((uint64_t(1) << count) - 1));
        fCount += count;
        while (fCount >= 8) {
            fCount -= 8;
            const uint8_t byte = uint8_t(fAcc >> fCount);
            fOut.push_back(byte);
            if (byte == 0xFF)
                fOut.push_back(0);
        }
    }

    void finish()
    {
        if (fCount)
            put(0x7F, 8 - fCount); // pad with 1 bits
    }

private:
    std::vector<uint8_t> &fOut;
    uint64_t fAcc = 0;
    int fCount = 0;
};

inline int category(int32_t diff)
{
    const uint32_t magnitude = uint32_t(diff < 0 ? -diff : diff);
    return magnitude ? 32 - __builtin_clz(magnitude) : 0;
}

void put16(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

} // namespace

void EncodeLosslessJPEG(const uint16_t *samples, uint32_t width, uint32_t height, uint32_t rowStep,
                        uint32_t components, uint32_t precision, std::vector<uint8_t> &out)
{
    if (width == 0 || height == 0 || width > 65535 || height > 65535 || components == 0 || components > 4 ||
        precision < 2 || precision > 16)
        ThrowProgramError("Bad lossless JPEG parameters");

    const uint32_t lineSamples = width * components;
    std::vector<int32_t> diffs(size_t(lineSamples) * height);
    uint64_t counts[kSymbols] = {};
    const int32_t initial = int32_t(1) << (precision - 1);
    const uint32_t mask = precision == 16 ? 0xFFFFu : ((1u << precision) - 1);

    int32_t *d = diffs.data();
    for (uint32_t row = 0; row < height; ++row) {
        const uint16_t *line = samples + size_t(row) * rowStep;
        const uint16_t *above = row ? line - rowStep : nullptr;
        for (uint32_t i = 0; i < lineSamples; ++i) {
            int32_t predicted;
            if (i >= components)
                predicted = line[i - components] & mask;
            else
                predicted = row ? int32_t(above[i] & mask) : initial;
            // Differences are taken modulo 2^16; -32768 stands for +32768 (category 16).
            int32_t diff = int32_t(int16_t(uint16_t((line[i] & mask) - predicted)));
            *d++ = diff;
            ++counts[category(diff)];
        }
    }

    const HuffmanTable table = buildTable(counts);

    out.reserve(out.size() + diffs.size() + 64);
    const uint8_t soi[] = {0xFF, 0xD8};
    out.insert(out.end(), soi, soi + 2);

    out.push_back(0xFF);
    out.push_back(0xC4);
    put16(out, 2 + 1 + 16 + table.valueCount);
    out.push_back(0x00);
    out.insert(out.end(), table.bits + 1, table.bits + 17);
    out.insert(out.end(), table.values, table.values + table.valueCount);

    out.push_back(0xFF);
    out.push_back(0xC3);
    put16(out, 8 + 3 * components);
    out.push_back(uint8_t(precision));
    put16(out, height);
    put16(out, width);
    out.push_back(uint8_t(components));
    for (uint32_t c = 0; c < components; ++c) {
        out.push_back(uint8_t(c + 1));
        out.push_back(0x11);
        out.push_back(0x00);
    }

    out.push_back(0xFF);
    out.push_back(0xDA);
    put16(out, 6 + 2 * components);
    out.push_back(uint8_t(components));
    for (uint32_t c = 0; c < components; ++c) {
        out.push_back(uint8_t(c + 1));
        out.push_back(0x00);
    }
    out.push_back(1); // predictor 1
    out.push_back(0);
    out.push_back(0); // point transform 0

    BitWriter bits(out);
    for (int32_t diff : diffs) {
        const int ssss = category(diff);
        if (ssss == 0 || ssss == 16) {
            bits.put(table.code[ssss], table.size[ssss]);
            continue;
        }
        const uint32_t extra = uint32_t(diff < 0 ? diff - 1 : diff) & ((1u << ssss) - 1);
        bits.put((uint32_t(table.code[ssss]) << ssss) | extra, table.size[ssss] + ssss);
    }
    bits.finish();

    out.push_back(0xFF);
    out.push_back(0xD9);
}
