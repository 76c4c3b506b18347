#include "crx_plane_decoder.h"

#include "crx_line_coder.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace korvel::crx {

namespace {

// The most bytes of a plane's data held at once.
constexpr size_t kPlaneChunk = size_t(1) << 20;

// MSB-first bit reader over a plane's bytes, taken from the source a chunk at a time; reads past
// the end (or past bytes the source could not give) see zero bits and are counted.
class PlaneBitReader
{
public:
    PlaneBitReader(ByteSource &source, uint64_t offset, uint64_t size)
        : source_(source), offset_(offset), size_(size), chunk_(size_t(std::min<uint64_t>(size, kPlaneChunk)) + 8)
    {
        p_ = end_ = chunk_.data();
        refill();
    }

    // Keeps at least 56 bits in the buffer; the chunk's refill stays out of the decode loop.
    __attribute__((always_inline)) void refill()
    {
        if (end_ - p_ >= 8)
            return loadWord();
        if (fetched_ < size_) {
            fetch();
            if (end_ - p_ >= 8)
                return loadWord();
        }
        while (avail_ <= 56) {
            uint64_t byte = 0;
            if (p_ < end_)
                byte = *p_++;
            else
                ++overrunBytes_;
            buf_ |= byte << (56 - avail_);
            avail_ += 8;
        }
    }

    // Leading zero bits before the next one bit, at most 64.
    int leadingZeros() const { return buf_ ? __builtin_clzll(buf_) : 64; }
    void skip(int n)
    {
        buf_ <<= n;
        avail_ -= n;
    }
    uint32_t take(int n)
    {
        if (n == 0)
            return 0;
        const uint32_t v = uint32_t(buf_ >> (64 - n));
        skip(n);
        return v;
    }
    // True when more bits were used than the data holds.
    bool overrun() const { return overrunBytes_ * 8 > uint64_t(avail_); }
    // Bits taken from the start of the data.
    uint64_t bitsUsed() const
    {
        return (fetched_ - uint64_t(end_ - p_) + overrunBytes_) * 8 - uint64_t(avail_);
    }
    // The plane byte the source could not give, or -1.
    int64_t unreadable() const { return unreadable_; }

private:
    void loadWord()
    {
        uint64_t word = 0;
        for (int i = 0; i < 8; ++i)
            word = (word << 8) | p_[i];
        buf_ |= word >> avail_;
        p_ += (63 - avail_) >> 3;
        avail_ |= 56;
    }

    // Moves the bytes left to the front and fills the chunk behind them.
    __attribute__((noinline)) void fetch()
    {
        const size_t left = size_t(end_ - p_);
        std::memmove(chunk_.data(), p_, left);
        const size_t count = size_t(std::min<uint64_t>(chunk_.size() - left, size_ - fetched_));
        if (!source_.read(offset_ + fetched_, chunk_.data() + left, count)) {
            unreadable_ = int64_t(fetched_);
            size_ = fetched_; // what follows reads as zero bits past the end
            p_ = chunk_.data();
            end_ = p_ + left;
            return;
        }
        fetched_ += count;
        p_ = chunk_.data();
        end_ = p_ + left + count;
    }

    ByteSource &source_;
    uint64_t offset_;
    uint64_t size_;
    uint64_t fetched_ = 0;
    std::vector<uint8_t> chunk_;
    const uint8_t *p_;
    const uint8_t *end_;
    uint64_t buf_ = 0;
    int avail_ = 0;
    uint64_t overrunBytes_ = 0;
    int64_t unreadable_ = -1;
};

// One Rice-coded value; false on a code the encoder never writes.
inline bool readRice(PlaneBitReader &br, int k, int escapeBits, uint32_t &m)
{
    br.refill();
    const int zeros = br.leadingZeros();
    if (zeros < coder::kEscapeQuotient) {
        br.skip(zeros + 1);
        m = (uint32_t(zeros) << k) | br.take(k);
        return true;
    }
    if (zeros > coder::kEscapeQuotient)
        return false;
    br.skip(zeros + 1);
    br.refill();
    m = br.take(escapeBits);
    return true;
}

// The coder closes a plane with zero bits to a byte boundary, then zero bytes to a multiple of
// 8 bytes. Data that decodes to the last row but ends earlier in its record, or is followed by
// anything but zeros, was not coded for this plane (another coder's plane, or one at the wrong
// place): it is refused rather than taken for a picture.
CrxStatus checkPlaneEnd(ByteSource &source, uint64_t offset, uint64_t size, uint64_t bitsUsed, Refusal *why)
{
    const uint64_t used = (bitsUsed + 7) / 8;
    if (size - used >= 8)
        return refuse(why, CrxStatus::Corrupt,
                      "plane data ends at byte %llu, %llu bytes before the end of its %llu-byte record",
                      (unsigned long long)used, (unsigned long long)(size - used), (unsigned long long)size);
    // The last byte used and the padding after it: at most 8 bytes.
    const unsigned partial = unsigned(bitsUsed % 8);
    const uint64_t from = partial ? used - 1 : used;
    uint8_t tail[8] = {};
    if (size > from && !source.read(offset + from, tail, size_t(size - from)))
        return refuse(why, CrxStatus::Corrupt, "plane padding at byte %llu cannot be read", (unsigned long long)from);
    if (partial && (tail[0] & (0xFFu >> partial)) != 0)
        return refuse(why, CrxStatus::Corrupt, "plane data ends %u bits into byte %llu, nonzero padding bits follow",
                      partial, (unsigned long long)(used - 1));
    for (uint64_t i = used; i < size; ++i)
        if (tail[i - from] != 0)
            return refuse(why, CrxStatus::Corrupt, "padding byte %llu of the %llu-byte plane record is not zero",
                          (unsigned long long)i, (unsigned long long)size);
    return CrxStatus::Ok;
}

} // namespace

CrxStatus decodePlane(ByteSource &source, uint64_t offset, uint64_t size, int width, int height, int bits,
                      uint16_t *out, ptrdiff_t rowStep, ptrdiff_t colStep, Refusal *why)
{
    if (width <= 0 || height <= 0 || width > coder::kMaxPlaneWidth)
        return refuse(why, CrxStatus::BadHeader, "plane %d x %d outside 1..%d wide", width, height,
                      coder::kMaxPlaneWidth);
    if (bits < coder::kMinBits || bits > coder::kMaxBits)
        return refuse(why, CrxStatus::BadHeader, "plane precision %d outside %d..%d", bits, coder::kMinBits,
                      coder::kMaxBits);
    coder::PlaneState st(bits);
    PlaneBitReader br(source, offset, size);
    // Two rows with one guard sample on each side: index 0 is column -1.
    std::vector<int> rows(2 * size_t(width + 2), 0);
    int *above = rows.data() + 1;
    int *cur = above + width + 2;
    // Data that fails where the source could not be read is refused for the read.
    const auto unreadable = [&] {
        return refuse(why, CrxStatus::Corrupt, "plane data at byte %lld of %llu cannot be read",
                      (long long)br.unreadable(), (unsigned long long)size);
    };
    const auto badCode = [&](const char *format, int y, int x) {
        return br.unreadable() >= 0 ? unreadable() : refuse(why, CrxStatus::Corrupt, format, y, x);
    };

    for (int y = 0; y < height; ++y) {
        above[-1] = above[0];
        above[width] = above[width - 1];
        cur[-1] = above[0];
        int x = 0;
        while (x < width) {
            const int a = cur[x - 1], b = above[x], c = above[x - 1], d = above[x + 1];
            uint32_t m;
            if (coder::startsRun(a, b, c, d)) {
                if (!readRice(br, st.run.k(), coder::kRunEscapeBits, m) || m > uint32_t(width - x))
                    return badCode("plane row %d: run at column %d does not fit the row", y, x);
                st.run.update(m);
                for (uint32_t i = 0; i < m; ++i)
                    cur[x + i] = a;
                x += int(m);
                if (x == width)
                    break;
                if (!readRice(br, st.interruption.k(), bits, m))
                    return badCode("plane row %d: invalid code at column %d", y, x);
                st.interruption.update(m);
                cur[x++] = coder::unfoldResidual(m + 1, a, bits);
                continue;
            }
            coder::RiceState &rs = st.regular[coder::activityContext(a, b, c, d)];
            if (!readRice(br, rs.k(), bits, m))
                return badCode("plane row %d: invalid code at column %d", y, x);
            rs.update(m);
            cur[x++] = coder::unfoldResidual(m, coder::medPrediction(a, b, c), bits);
        }
        if (br.overrun())
            return br.unreadable() >= 0 ? unreadable()
                                        : refuse(why, CrxStatus::Corrupt, "plane data of %llu bytes ends in row %d of %d",
                                                 (unsigned long long)size, y, height);
        uint16_t *row = out + y * rowStep;
        for (int i = 0; i < width; ++i)
            row[i * colStep] = uint16_t(cur[i]);
        int *t = above;
        above = cur;
        cur = t;
    }
    return checkPlaneEnd(source, offset, size, br.bitsUsed(), why);
}

} // namespace korvel::crx
