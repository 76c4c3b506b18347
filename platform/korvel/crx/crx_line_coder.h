#pragma once

// The line coder of CRX lossless planes: prediction, context and Rice-parameter rules.
//
// No public description gives the camera codec's entropy coding bit-exactly, so this coder is our
// own design in the manner the format is described (median edge prediction, adaptive
// Golomb-Rice codes, a run mode for flat areas). The decoder and the fixture encoder both take
// their rules from here and nowhere else.
//
// Bitstream of one plane (one subband), rows top to bottom, samples left to right, bits MSB first:
//  - neighbours: a left, b above, c above-left, d above-right. Above row 0 lies a row of zeros;
//    left of column 0, a and c repeat b; right of the last column, d repeats b.
//  - a == b == c == d starts run mode at the current sample (see below); otherwise the sample is
//    coded in regular mode.
//  - regular mode: prediction p = med(a, b, c); residual e = x - p taken modulo 2^bits into
//    [-2^(bits-1), 2^(bits-1)); m = zigzag(e); m is Rice coded with the parameter of the
//    activity context of |d-b| + |b-c| + |c-a|.
//  - run mode: r = count of samples from here on equal to a, up to the end of the row, Rice coded
//    with the run state. When the run stops inside the row, the next sample s (s != a) follows,
//    coded as m = zigzag(s - a modulo 2^bits) - 1 with the interruption state.
//  - Rice code of m with parameter k: q = m >> k; when q < kEscapeQuotient: q zero bits, a one bit,
//    then the low k bits of m. Otherwise kEscapeQuotient zero bits, a one bit, then m in
//    `escapeBits` bits (the sample depth for residuals, kRunEscapeBits for run lengths).
//  - the plane ends with zero bits to a byte boundary, then zero bytes to a multiple of 8 bytes.

#include <cstdint>
#include <cstdlib>

namespace korvel::crx::coder {

constexpr int kActivityContexts = 12;  // context index = bit length of the activity, clamped
constexpr uint32_t kResetCount = 64;   // halve a state's sums when its count reaches this
constexpr int kMaxRiceK = 16;
constexpr int kEscapeQuotient = 24;    // unary length that announces an escaped value
constexpr int kRunEscapeBits = 16;     // run lengths are below 2^16 (plane rows are shorter)
constexpr int kMaxPlaneWidth = (1 << kRunEscapeBits) - 1;
constexpr int kMinBits = 8;
constexpr int kMaxBits = 16;

// Adaptive Golomb-Rice state: running sum of coded magnitudes and their count.
struct RiceState
{
    uint32_t sum = 0;
    uint32_t count = 1;

    void reset(int bits)
    {
        // Start near the magnitude of a residual of a few bits, as for a smooth picture.
        sum = uint32_t(1) << (bits > 12 ? bits - 10 : 2);
        count = 1;
    }
    int k() const
    {
        int k = 0;
        while ((count << k) < sum && k < kMaxRiceK)
            ++k;
        return k;
    }
    void update(uint32_t m)
    {
        sum += m;
        if (++count >= kResetCount) {
            sum = (sum + 1) >> 1;
            count >>= 1;
        }
    }
};

// All adaptive state of one plane; reset at the start of every plane.
struct PlaneState
{
    RiceState regular[kActivityContexts];
    RiceState run;
    RiceState interruption;

    explicit PlaneState(int bits)
    {
        for (RiceState &s : regular)
            s.reset(bits);
        run.reset(kMinBits);
        interruption.reset(bits);
    }
};

// Rice code length of m with parameter k, escapes included.
inline int riceBits(uint32_t m, int k, int escapeBits)
{
    const uint32_t q = m >> k;
    return q < uint32_t(kEscapeQuotient) ? int(q) + 1 + k : kEscapeQuotient + 1 + escapeBits;
}

// Fewest bits a plane row of `width` samples can take: one run over the whole row, coded with
// the best parameter the run state can reach. Splitting a row into runs, interruptions and
// regular samples (one bit each at least) never takes fewer bits.
inline int fewestRowBits(int width)
{
    int fewest = riceBits(uint32_t(width), 0, kRunEscapeBits);
    for (int k = 1; k <= kMaxRiceK; ++k) {
        const int bits = riceBits(uint32_t(width), k, kRunEscapeBits);
        fewest = bits < fewest ? bits : fewest;
    }
    return fewest;
}

// Most bits one Rice code takes: an escape, or the longest quotient below it at the largest
// parameter.
constexpr int mostRiceBits(int escapeBits)
{
    return kEscapeQuotient + 1 + escapeBits > kEscapeQuotient + kMaxRiceK ? kEscapeQuotient + 1 + escapeBits
                                                                         : kEscapeQuotient + kMaxRiceK;
}

// Most bits a plane row of `width` samples can take: every sample a run of length 0 and its
// interruption, both at their longest codes (a regular sample never takes more).
inline uint64_t mostRowBits(int width, int bits)
{
    return uint64_t(width) * uint64_t(mostRiceBits(kRunEscapeBits) + mostRiceBits(bits));
}

inline int medPrediction(int a, int b, int c)
{
    const int mx = a > b ? a : b;
    const int mn = a > b ? b : a;
    if (c >= mx)
        return mn;
    if (c <= mn)
        return mx;
    return a + b - c;
}

inline int activityContext(int a, int b, int c, int d)
{
    const uint32_t activity = uint32_t(std::abs(d - b) + std::abs(b - c) + std::abs(c - a));
    int length = activity ? 32 - __builtin_clz(activity) : 0;
    return length < kActivityContexts ? length : kActivityContexts - 1;
}

inline bool startsRun(int a, int b, int c, int d) { return a == b && b == c && c == d; }

// Residual e = x - p modulo 2^bits into [-2^(bits-1), 2^(bits-1)), then zigzag to m >= 0.
inline uint32_t foldResidual(int x, int p, int bits)
{
    const int range = 1 << bits;
    int e = (x - p) & (range - 1);
    if (e >= range / 2)
        e -= range;
    return e >= 0 ? uint32_t(e) << 1 : (uint32_t(-e) << 1) - 1;
}

// Inverse of foldResidual: the sample, always in [0, 2^bits).
inline int unfoldResidual(uint32_t m, int p, int bits)
{
    const int e = (m & 1) ? -int((m + 1) >> 1) : int(m >> 1);
    return (p + e) & ((1 << bits) - 1);
}

} // namespace korvel::crx::coder
