#include "app/analysis/widest_texts.h"

#include <gtest/gtest.h>

namespace {

// One column's widest cell through a run of changes: wider texts take it over, a narrower text
// in the widest cell hands it to the next widest, cells without text never hold it, and the
// other column is left alone.
TEST(WidestTexts, TheWidestCellFollowsEveryChange)
{
    WidestTexts w;
    w.reset(4, 2);
    EXPECT_EQ(w.rows(), 4);
    EXPECT_EQ(w.widestRow(0), -1);
    EXPECT_EQ(w.widestRow(1), -1);

    struct Step
    {
        int row;
        double width; // negative: no text
        bool changed;
        int widest;
    };
    const Step steps[] = {
        {2, -1, false, -1}, // no text yet
        {2, 0, true, 2},    // an empty text is a text
        {0, 30, true, 0},
        {1, 30, false, 0},  // as wide: the first one found keeps it
        {3, 50, true, 3},
        {1, 20, false, 3},
        {3, 50, false, 3},  // the same again
        {3, 10, true, 0},   // the widest became narrower: the next widest, 30 in row 0
        {0, -1, true, 1},   // its text gone: 20 in row 1
        {3, 60, true, 3},   // the widest grew
        {3, -1, true, 1},
        {1, -1, true, 2},
        {2, -1, true, -1},  // no text in any cell
    };
    int n = 0;
    for (const Step &s : steps) {
        EXPECT_EQ(w.set(s.row, 1, s.width), s.changed) << "step " << n;
        EXPECT_EQ(w.widestRow(1), s.widest) << "step " << n;
        EXPECT_EQ(w.widestRow(0), -1) << "step " << n;
        ++n;
    }
}

// Cells outside the table change nothing; a reset forgets every width.
TEST(WidestTexts, OutsideCellsAndResets)
{
    WidestTexts w;
    w.reset(2, 2);
    EXPECT_FALSE(w.set(-1, 0, 10));
    EXPECT_FALSE(w.set(2, 0, 10));
    EXPECT_FALSE(w.set(0, 2, 10));
    EXPECT_FALSE(w.set(0, -1, 10));
    EXPECT_EQ(w.widestRow(0), -1);
    EXPECT_EQ(w.widestRow(2), -1);
    ASSERT_TRUE(w.set(1, 0, 10));
    EXPECT_EQ(w.widestRow(0), 1);
    w.reset(1, 2);
    EXPECT_EQ(w.rows(), 1);
    EXPECT_EQ(w.widestRow(0), -1);
    EXPECT_FALSE(w.set(1, 0, 10));
    w.reset(-3, -1);
    EXPECT_EQ(w.rows(), 0);
    EXPECT_FALSE(w.set(0, 0, 10));
}

} // namespace
