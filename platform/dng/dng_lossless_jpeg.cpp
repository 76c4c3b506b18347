#include "dng_lossless_jpeg.h"

#include "dng_exception.h"

#include <algorithm>
#include <cstring>
#include <memory>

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

// Entropy-coded segment writer with 0xFF byte stuffing, into a buffer of room enough: every
// code put takes at most 32 bits, and stuffing at most doubles the bytes.
class BitWriter
{
public:
    explicit BitWriter(uint8_t *out) : fOut(out), fStart(out) {}

    // count is at most 32 and value has no bits above it.
    void put(uint32_t value, int count)
    {
        fAcc = (fAcc << count) | value;
        fCount += count;
        if (fCount >= 32) {
            fCount -= 32;
            putWord(uint32_t(fAcc >> fCount));
        }
    }

    // Pads with 1 bits to a byte boundary and returns the bytes written.
    size_t finish()
    {
        if (const int pad = (8 - fCount % 8) % 8)
            put((1u << pad) - 1, pad);
        while (fCount >= 8) {
            fCount -= 8;
            putByte(uint8_t(fAcc >> fCount));
        }
        return size_t(fOut - fStart);
    }

private:
    void putByte(uint8_t byte)
    {
        *fOut++ = byte;
        if (byte == 0xFF)
            *fOut++ = 0;
    }

    void putWord(uint32_t word)
    {
        // A word without a 0xFF byte goes out whole.
        const uint32_t inverted = ~word;
        if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0) {
            fOut[0] = uint8_t(word >> 24);
            fOut[1] = uint8_t(word >> 16);
            fOut[2] = uint8_t(word >> 8);
            fOut[3] = uint8_t(word);
            fOut += 4;
            return;
        }
        for (int shift = 24; shift >= 0; shift -= 8)
            putByte(uint8_t(word >> shift));
    }

    uint8_t *fOut;
    uint8_t *fStart;
    uint64_t fAcc = 0;
    int fCount = 0;
};

// The bits of the difference's magnitude, 0 for 0.
inline int category(int32_t diff)
{
    const uint32_t magnitude = uint32_t(diff < 0 ? -diff : diff);
    return 31 - __builtin_clz(magnitude * 2 + 1);
}

constexpr size_t kKeptScratchSamples = size_t(1) << 20;

// Room for count values, not cleared: every value is written before it is read.
template <typename T>
struct ScratchArray
{
    std::unique_ptr<T[]> values;
    size_t room = 0;

    T *reserve(size_t count)
    {
        if (room < count) {
            values.reset(new T[count]);
            room = count;
        }
        return values.get();
    }
};

// Scratch space of one thread, kept from block to block.
struct Scratch
{
    ScratchArray<int16_t> diffs;
    ScratchArray<uint8_t> bytes;
};

Scratch &scratch()
{
    thread_local Scratch s;
    return s;
}

// Big-endian marker segments into a buffer of room enough.
class ByteWriter
{
public:
    explicit ByteWriter(uint8_t *out) : fOut(out) {}
    void put(uint8_t byte) { *fOut++ = byte; }
    void put16(uint32_t v)
    {
        put(uint8_t(v >> 8));
        put(uint8_t(v));
    }
    void put(const uint8_t *bytes, size_t count)
    {
        std::memcpy(fOut, bytes, count);
        fOut += count;
    }
    uint8_t *position() const { return fOut; }

private:
    uint8_t *fOut;
};

// Markers and tables before the entropy-coded data take fewer bytes than this.
constexpr size_t kHeaderRoom = 128;

} // namespace

dng_coded_bytes EncodeLosslessJPEG(const uint16_t *samples, uint32_t width, uint32_t height, uint32_t rowStep,
                                   uint32_t components, uint32_t precision)
{
    if (width == 0 || height == 0 || width > 65535 || height > 65535 || components == 0 || components > 4 ||
        precision < 2 || precision > 16)
        ThrowProgramError("Bad lossless JPEG parameters");

    const uint32_t lineSamples = width * components;
    const size_t sampleCount = size_t(lineSamples) * height;
    Scratch &work = scratch();
    int16_t *const diffs = work.diffs.reserve(sampleCount);
    // Four sets of counters, so that runs of one category do not wait on one counter.
    uint64_t partial[4][kSymbols] = {};
    const int32_t initial = int32_t(1) << (precision - 1);
    const uint32_t mask = precision == 16 ? 0xFFFFu : ((1u << precision) - 1);

    // Differences are taken modulo 2^16; -32768 stands for +32768 (category 16).
    int16_t *d = diffs;
    for (uint32_t row = 0; row < height; ++row) {
        const uint16_t *line = samples + size_t(row) * rowStep;
        const uint16_t *above = row ? line - rowStep : nullptr;
        for (uint32_t i = 0; i < components; ++i) {
            const int32_t predicted = row ? int32_t(above[i] & mask) : initial;
            const int16_t diff = int16_t(uint16_t((line[i] & mask) - predicted));
            *d++ = diff;
            ++partial[i & 3][category(diff)];
        }
        for (uint32_t i = components; i < lineSamples; ++i) {
            const int16_t diff = int16_t(uint16_t((line[i] & mask) - (line[i - components] & mask)));
            *d++ = diff;
            ++partial[i & 3][category(diff)];
        }
    }
    uint64_t counts[kSymbols] = {};
    for (const auto &set : partial)
        for (int k = 0; k < kSymbols; ++k)
            counts[k] += set[k];

    const HuffmanTable table = buildTable(counts);

    // Every code put takes at most 32 bits and stuffing at most doubles the bytes.
    const size_t room = kHeaderRoom + sampleCount * 8 + 8 + 2;
    uint8_t *const bytes = work.bytes.reserve(room);
    ByteWriter out(bytes);
    out.put(0xFF);
    out.put(0xD8);

    out.put(0xFF);
    out.put(0xC4);
    out.put16(2 + 1 + 16 + table.valueCount);
    out.put(0x00);
    out.put(table.bits + 1, 16);
    out.put(table.values, table.valueCount);

    out.put(0xFF);
    out.put(0xC3);
    out.put16(8 + 3 * components);
    out.put(uint8_t(precision));
    out.put16(height);
    out.put16(width);
    out.put(uint8_t(components));
    for (uint32_t c = 0; c < components; ++c) {
        out.put(uint8_t(c + 1));
        out.put(0x11);
        out.put(0x00);
    }

    out.put(0xFF);
    out.put(0xDA);
    out.put16(6 + 2 * components);
    out.put(uint8_t(components));
    for (uint32_t c = 0; c < components; ++c) {
        out.put(uint8_t(c + 1));
        out.put(0x00);
    }
    out.put(1); // predictor 1
    out.put(0);
    out.put(0); // point transform 0

    // Each category's code shifted over its extra bits, its whole length and the extra bits' mask.
    uint32_t codeOf[kSymbols];
    uint32_t maskOf[kSymbols];
    int lengthOf[kSymbols];
    for (int ssss = 0; ssss < kSymbols; ++ssss) {
        const int extra = ssss == 16 ? 0 : ssss; // category 16 carries no extra bits
        codeOf[ssss] = uint32_t(table.code[ssss]) << extra;
        maskOf[ssss] = (1u << extra) - 1;
        lengthOf[ssss] = table.size[ssss] + extra;
    }
    BitWriter bits(out.position());
    for (size_t i = 0; i < sampleCount; ++i) {
        const int32_t diff = diffs[i];
        const int ssss = category(diff);
        // A negative difference goes out as its one's complement.
        bits.put(codeOf[ssss] | (uint32_t(diff + (diff >> 31)) & maskOf[ssss]), lengthOf[ssss]);
    }
    ByteWriter end(out.position() + bits.finish());
    end.put(0xFF);
    end.put(0xD9);
    return dng_coded_bytes{bytes, size_t(end.position() - bytes)};
}

void EncodeLosslessJPEG(const uint16_t *samples, uint32_t width, uint32_t height, uint32_t rowStep,
                        uint32_t components, uint32_t precision, std::vector<uint8_t> &out)
{
    const dng_coded_bytes coded = EncodeLosslessJPEG(samples, width, height, rowStep, components, precision);
    out.insert(out.end(), coded.data, coded.data + coded.size);
    // A tile's scratch is kept for the next tile; that of a whole tall strip is not.
    if (size_t(width) * components * height > kKeptScratchSamples)
        scratch() = Scratch();
}
