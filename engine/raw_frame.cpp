/*
 * Copies raw planes, with or without black subtraction, and builds and queries level histograms.
 * The two plane-wide operations borrow threads from the CPU budget for as long as their lease
 * lives and split the rows into bands through forRowBands, which returns only when all bands are
 * finished. Bands share their input but write to separate rows or separate counters, so they need
 * no locks. The two query functions work on a histogram that countVisibleLevels has filled.
 */
#include "engine/raw_frame.h"

#include "engine/cpu_budget.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Runs work(firstRow, endRow) over bands of rows on up to threads threads.
template <typename Work>
void forRowBands(int32_t rows, unsigned threads, const Work &work)
{
    constexpr int32_t kMinRowsPerBand = 64;
    // Small planes get fewer bands than threads: 200 rows with 8 threads give 200 / 64 = 3 bands,
    // with rows 0-65, 66-132 and 133-199.
    const unsigned bands = unsigned(std::max<int32_t>(1, std::min<int64_t>(threads, rows / kMinRowsPerBand)));
    if (bands <= 1) {
        work(0, rows, 0u);
        return;
    }
    std::vector<std::thread> pool;
    pool.reserve(bands - 1);
    // b is captured by value because the loop changes it while threads start. The references stay
    // valid because the threads are joined before this function returns.
    for (unsigned b = 1; b < bands; ++b)
        pool.emplace_back([&, b] { work(int32_t(int64_t(rows) * b / bands), int32_t(int64_t(rows) * (b + 1) / bands), b); });
    work(0, int32_t(rows / int64_t(bands)), 0u);
    for (std::thread &t : pool)
        t.join();
}

// Extra cores a band pool asks the budget for.
constexpr int kMaxExtraBandThreads = 7;

} // namespace

void copyRawRows(const RawPlane &plane, uint16_t *dst, ptrdiff_t dstRowStep, bool subtract,
                 const int32_t black[4], const std::function<int(int, int)> &colorAt)
{
    // The colour of the first two columns of each row is looked up here, on the calling thread.
    std::vector<uint16_t> rowBlack;
    // The bands only read this table, so colorAt need not be thread-safe. Row 3 has its two levels
    // at entries 6 and 7.
    if (subtract) {
        rowBlack.resize(size_t(std::max(plane.height, 0)) * 2);
        for (int32_t r = 0; r < plane.height; ++r) {
            rowBlack[size_t(r) * 2] = uint16_t(black[colorAt(r, 0) & 3]);
            rowBlack[size_t(r) * 2 + 1] = uint16_t(black[colorAt(r, 1) & 3]);
        }
    }
    if (!subtract && dst == plane.data)
        return;
    const CpuBudget::Lease lease(kMaxExtraBandThreads);
    forRowBands(plane.height, lease.threads(), [&](int32_t first, int32_t end, unsigned) {
        copyRawBand(plane, dst, dstRowStep, rowBlack.data(), first, end);
    });
}

void copyRawBand(const RawPlane &plane, uint16_t *dst, ptrdiff_t dstRowStep, const uint16_t *rowBlack,
                 int32_t first, int32_t end)
{
    const size_t width = size_t(std::max(plane.width, 0));
    for (int32_t r = first; r < end; ++r) {
        const uint16_t *src = plane.row(r);
        uint16_t *out = dst + ptrdiff_t(r) * dstRowStep;
        if (!rowBlack) {
            // memcpy must not be given overlapping memory, so a row that is already in place is
            // left alone.
            if (out != src)
                std::memcpy(out, src, width * sizeof(uint16_t));
            continue;
        }
        const uint16_t *b = rowBlack + size_t(r) * 2;
        for (size_t c = 0; c < width; ++c) {
            const uint16_t v = src[c];
            const uint16_t level = b[c & 1];
            // Without the comparison the unsigned result would wrap: 500 minus a level of 512 must
            // give 0, while 600 gives 88.
            out[c] = v > level ? uint16_t(v - level) : 0;
        }
    }
}

void countVisibleLevels(const RawPlane &plane, const RawGeometry &geometry, int32_t *histogram)
{
    std::fill(histogram, histogram + kHistogramSize, 0);
    // The sum is made in 64 bits so that a large margin plus a large size cannot overflow before
    // it is clipped.
    const int64_t rowEnd = std::min<int64_t>(int64_t(geometry.topMargin) + geometry.visibleHeight, plane.height);
    const int64_t colEnd = std::min<int64_t>(int64_t(geometry.leftMargin) + geometry.visibleWidth, plane.width);
    const int32_t rowBegin = std::max(geometry.topMargin, 0);
    const int32_t colBegin = std::max(geometry.leftMargin, 0);
    if (rowEnd <= rowBegin || colEnd <= colBegin)
        return;
    const CpuBudget::Lease lease(kMaxExtraBandThreads);
    const unsigned threads = lease.threads();
    // One set of counters per possible band. Given at least one thread, the band number stays
    // below threads; sets of unused bands stay empty and add nothing to the total.
    std::vector<std::vector<int32_t>> partial(threads);
    forRowBands(int32_t(rowEnd - rowBegin), threads, [&](int32_t first, int32_t end, unsigned band) {
        std::vector<int32_t> &counts = partial[band];
        counts.assign(kHistogramSize, 0);
        for (int32_t r = rowBegin + first; r < rowBegin + end; ++r) {
            const uint16_t *src = plane.row(r);
            for (int64_t c = colBegin; c < colEnd; ++c)
                ++counts[size_t(std::min<int>(src[c], kHistogramSize - 1))];
        }
    });
    for (const std::vector<int32_t> &counts : partial)
        for (size_t v = 0; v < counts.size(); ++v)
            histogram[v] += counts[v];
}

int32_t countLevelsAtOrAbove(const int32_t *histogram, int32_t level)
{
    if (level > kHighestLevel)
        return 0;
    int32_t sum = 0;
    // Counters above kHighestLevel are left out, so samples of 16384 or more do not count here.
    for (int32_t v = std::max(level, 0); v <= kHighestLevel; ++v)
        sum += histogram[v];
    return sum;
}

int32_t findLevelAbove(const int32_t *histogram, int32_t count, int32_t floor)
{
    if (floor > kHighestLevel)
        return floor;
    int64_t sum = 0;
    // Adds up from the top: with 3 pixels at 16383, 4 at 16382 and a count of 5, the sums are 3
    // and then 7, so 16382 is returned.
    for (int32_t v = kHighestLevel; v >= std::max(floor, 0); --v) {
        sum += histogram[v];
        if (sum > count)
            return v;
    }
    return floor;
}
