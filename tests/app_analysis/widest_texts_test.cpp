#include "app/analysis/widest_texts.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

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

struct Change
{
    int row;
    double width; // negative: no text
};

// Applies the changes to column 0 of a fresh rows x 2 table. After each change the widest row
// holds the widest width of all cells, found by looking at each (none is named when no cell holds
// a text), and set() reports whether that row or its width changed. Returns the widest row after
// each change; empty after the first change that broke a rule.
std::vector<int> follow(int rows, const std::vector<Change> &changes)
{
    WidestTexts w;
    w.reset(rows, 2);
    std::vector<double> widths(rows, -1);
    std::vector<int> widest;
    for (size_t n = 0; n < changes.size(); ++n) {
        const Change &c = changes[n];
        const int before = w.widestRow(0);
        const double beforeWidth = before >= 0 ? widths[before] : -1;
        const bool changed = w.set(c.row, 0, c.width);
        widths[c.row] = c.width < 0 ? -1 : c.width;
        const int row = w.widestRow(0);
        double most = -1;
        for (double width : widths)
            most = std::max(most, width);
        const bool holdsMost = most < 0 ? row == -1 : row >= 0 && row < rows && widths[row] == most;
        const bool reported = changed == (row != before || (row >= 0 && widths[row] != beforeWidth));
        if (!holdsMost || !reported || w.widestRow(1) != -1) {
            ADD_FAILURE() << "change " << n << " (row " << c.row << ", width " << c.width << "): widest row " << row
                          << (holdsMost ? "" : " is not the widest") << (reported ? "" : ", set() said otherwise");
            return {};
        }
        widest.push_back(row);
    }
    return widest;
}

// Whole columns of changes, as an analysis makes them: every "Analyzing" row replaced by a narrower
// result in row order or in reverse, ties, texts removed, every row widened, and many changes in
// no order among a few widths. Each case gives the widest row after each of its changes after the
// set-up (none: only the rules of follow()).
TEST(WidestTexts, TheWidestCellFollowsWholeColumnsOfChanges)
{
    const int rows = 3000;
    const auto all = [rows](double width) {
        std::vector<Change> c;
        for (int row = 0; row < rows; ++row)
            c.push_back({row, width});
        return c;
    };
    // A change of each row in row order that leaves it narrower: the next row takes the widest,
    // and after the last change the given one.
    const auto nextRowsThen = [rows](int last) {
        std::vector<int> e;
        for (int n = 0; n < rows; ++n)
            e.push_back(n < rows - 1 ? n + 1 : last);
        return e;
    };
    std::vector<Change> reversed;
    for (int row = rows - 1; row >= 0; --row)
        reversed.push_back({row, 20});
    std::vector<int> reversedWidest(rows, 0);
    std::vector<Change> widened = all(40);
    widened.push_back({0, 10});
    std::vector<int> widenedWidest(rows, 0);
    widenedWidest.push_back(1);
    std::mt19937 random(7);
    std::vector<Change> shuffled;
    for (int n = 0; n < 20000; ++n)
        shuffled.push_back({int(random() % 500), double(int(random() % 5) * 10 - 10)});

    struct Case
    {
        const char *what;
        std::vector<Change> setUp;
        std::vector<Change> changes;
        std::vector<int> widest;
    };
    const Case cases[] = {
        {"every row narrows in row order", all(50), all(20), nextRowsThen(0)},
        {"every row narrows in reverse order", all(50), reversed, reversedWidest},
        {"ties: the first row as wide keeps it, then the first row of the widest width left",
         {{7, 10}},
         {{5, 30}, {2, 30}, {9, 30}, {5, 10}, {2, -1}, {9, 10}, {7, -1}},
         {5, 5, 5, 2, 9, 5, 5}},
        {"every text removed in row order", all(30), all(-1), nextRowsThen(-1)},
        {"every row widened in row order, then the first narrowed", all(20), widened, widenedWidest},
        {"many changes in no order among a few widths", {}, shuffled, {}},
    };
    for (const Case &c : cases) {
        std::vector<Change> changes = c.setUp;
        changes.insert(changes.end(), c.changes.begin(), c.changes.end());
        const std::vector<int> widest = follow(rows, changes);
        ASSERT_EQ(widest.size(), changes.size()) << c.what;
        if (!c.widest.empty()) {
            EXPECT_EQ(std::vector<int>(widest.begin() + long(c.setUp.size()), widest.end()), c.widest) << c.what;
        }
    }
}

} // namespace
