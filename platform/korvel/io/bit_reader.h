#pragma once
// MSB-first bit reader over JPEG entropy-coded data: a stuffed 0xFF 0x00 pair yields 0xFF, and
// a marker (0xFF followed by anything else) ends the data, after which zero bits are fed.

#include <cstddef>
#include <cstdint>

namespace korvel {

class JpegBitReader {
public:
    JpegBitReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    // Makes at least 32 bits available in the buffer (zeros past the end of the data).
    inline void fill()
    {
        if (bits_ > 32)
            return;
        // Fast path: the next four bytes hold no 0xFF.
        if (!stopped_ && pos_ + 4 <= size_) {
            const uint8_t *p = data_ + pos_;
            if (p[0] != 0xFF && p[1] != 0xFF && p[2] != 0xFF && p[3] != 0xFF) {
                const uint64_t word = (uint64_t(p[0]) << 24) | (uint64_t(p[1]) << 16) | (uint64_t(p[2]) << 8) | p[3];
                buffer_ |= word << (32 - bits_);
                bits_ += 32;
                pos_ += 4;
                return;
            }
        }
        while (bits_ <= 56) {
            buffer_ |= uint64_t(nextByte()) << (56 - bits_);
            bits_ += 8;
        }
    }

    // The next n bits (1 to 32) without consuming them; fill() must have run.
    inline uint32_t peek(int n) const { return uint32_t(buffer_ >> (64 - n)); }
    inline void skip(int n)
    {
        buffer_ <<= n;
        bits_ -= n;
    }
    inline uint32_t get(int n)
    {
        if (n == 0)
            return 0;
        fill();
        const uint32_t v = peek(n);
        skip(n);
        return v;
    }

    // Drops the buffered bits and moves past the next marker in the data; returns its second
    // byte, or -1 when the data ends first.
    int nextMarker();

    // True when the reader has run past the data or into a marker.
    bool exhausted() const { return stopped_; }
    // Zero bits fed after the end of the data (a sign of truncated or corrupt data).
    size_t overrunBytes() const { return overrun_; }
    size_t position() const { return pos_; }

private:
    inline uint8_t nextByte()
    {
        if (stopped_ || pos_ >= size_) {
            stopped_ = true;
            ++overrun_;
            return 0;
        }
        const uint8_t b = data_[pos_];
        if (b != 0xFF) {
            ++pos_;
            return b;
        }
        if (pos_ + 1 < size_ && data_[pos_ + 1] == 0x00) {
            pos_ += 2;
            return 0xFF;
        }
        stopped_ = true; // a marker: leave pos_ on it
        ++overrun_;
        return 0;
    }

    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
    uint64_t buffer_ = 0;
    int bits_ = 0;
    bool stopped_ = false;
    size_t overrun_ = 0;
};

inline int JpegBitReader::nextMarker()
{
    buffer_ = 0;
    bits_ = 0;
    stopped_ = false;
    while (pos_ + 1 < size_) {
        if (data_[pos_] == 0xFF && data_[pos_ + 1] != 0x00 && data_[pos_ + 1] != 0xFF) {
            const int marker = data_[pos_ + 1];
            pos_ += 2;
            return marker;
        }
        ++pos_;
    }
    pos_ = size_;
    return -1;
}

} // namespace korvel
