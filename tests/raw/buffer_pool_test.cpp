// The reader's pool of large buffers: which buffer a take gets, what it holds, and how much the
// pool keeps.

#include "io/buffer_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using korvel::BufferPool;
using korvel::LargeBuffer;

LargeBuffer filled(BufferPool &pool, size_t bytes, uint8_t value)
{
    LargeBuffer b;
    EXPECT_TRUE(pool.take(bytes, false, b));
    std::memset(b.data(), value, bytes);
    return b;
}

TEST(BufferPool, TakesTheSmallestKeptBufferThatFits)
{
    BufferPool pool(2);
    const size_t mib = size_t(1) << 20;
    LargeBuffer small = filled(pool, 3 * mib, 1);
    LargeBuffer large = filled(pool, 9 * mib, 2);
    const uint8_t *smallData = small.data();
    const uint8_t *largeData = large.data();
    pool.give(std::move(small));
    pool.give(std::move(large));
    EXPECT_EQ(pool.idleCount(), 2u);

    LargeBuffer b;
    ASSERT_TRUE(pool.take(2 * mib, false, b));
    EXPECT_EQ(b.data(), smallData);
    EXPECT_EQ(b.size(), 2 * mib);
    EXPECT_EQ(b.data()[0], 1); // kept as it was
    LargeBuffer c;
    ASSERT_TRUE(pool.take(5 * mib, true, c));
    EXPECT_EQ(c.data(), largeData);
    size_t nonZero = 0;
    for (size_t i = 0; i < c.size(); ++i)
        nonZero += c.data()[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    // Nothing left that fits: a new mapping, all zero.
    LargeBuffer d;
    ASSERT_TRUE(pool.take(mib, false, d));
    EXPECT_NE(d.data(), smallData);
    EXPECT_NE(d.data(), largeData);
    EXPECT_EQ(d.data()[mib - 1], 0);
    EXPECT_EQ(pool.idleCount(), 0u);
}

TEST(BufferPool, KeepsNoMoreThanItsCapacityAndTheLargestOnes)
{
    const size_t mib = size_t(1) << 20;
    struct Case
    {
        size_t capacity;
        std::vector<size_t> given; // MiB
        size_t keptCount;
        size_t keptMiB; // mapped, in whole 2 MiB pages
    };
    const Case cases[] = {
        {0, {4, 4}, 0, 0},
        {1, {2, 8, 4}, 1, 8},
        {2, {2, 8, 4}, 2, 12},
        {2, {8, 8, 8}, 2, 16},
    };
    for (const Case &c : cases) {
        BufferPool pool(c.capacity);
        // All taken before any is given back, so that none is reused.
        std::vector<LargeBuffer> taken(c.given.size());
        for (size_t i = 0; i < c.given.size(); ++i)
            ASSERT_TRUE(pool.take(c.given[i] * mib, false, taken[i]));
        for (LargeBuffer &b : taken)
            pool.give(std::move(b));
        EXPECT_EQ(pool.idleCount(), c.keptCount) << c.capacity;
        EXPECT_EQ(pool.idleBytes(), c.keptMiB * mib) << c.capacity;
    }
}

TEST(BufferPool, RefusesWhatCannotBeMapped)
{
    BufferPool pool(1);
    LargeBuffer b;
    EXPECT_FALSE(pool.take(0, false, b));
    EXPECT_FALSE(pool.take(size_t(1) << 41, false, b));
    EXPECT_EQ(b.data(), nullptr);
    pool.give(std::move(b)); // an empty buffer is not kept
    EXPECT_EQ(pool.idleCount(), 0u);
}

} // namespace
