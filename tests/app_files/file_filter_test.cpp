/*
 * Checks which analysed files the filter proxy lets through and how the clickable table header
 * reports its state. The filter tests load a file list model, put the proxy on top and set its
 * public fields directly, then call invalidate() so that rows and columns are worked out again.
 * Results are compared as source rows, which keeps them independent of how the proxy renumbers
 * what is left. The header test sends real mouse presses to a visible table and follows the
 * toggled flag and its signal together.
 */
#include "app/files/file_filter.h"
#include "app/files/header.h"
#include "model_fixture.h"

#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Source rows shown, for the model's states -1, 0 .. 6.
std::vector<int> shownRows(const OMBR_FileFilter &proxy)
{
    std::vector<int> rows;
    for (int r = 0; r < proxy.rowCount(); ++r)
        rows.push_back(proxy.mapToSource(proxy.index(r, 0)).row());
    return rows;
}

TEST(FileFilter, StateByModeMatrix)
{
    // Rows: state -1, 0 "Analyzing", 1 "OK", 2 "Unsupported camera", 3 "Not DualPixelRaw",
    // 4 "DualPixel RAW", 5 "Error", 6.
    OMBR_FilesList model;
    // Source row is state + 1, so state -1 sits in row 0 and state 6 in row 7.
    loadAnalysed(model, {-1, 0, 1, 2, 3, 4, 5, 6});
    OMBR_FileFilter proxy;
    proxy.setSourceModel(&model);
    TesterFailures failures;
    // Warning mode logs a broken model rule instead of aborting, so all modes run and the count is
    // checked at the end.
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::Warning);

    struct Case
    {
        int mode;
        std::vector<int> rows;
    };
    // Mode 1 drops rows 3 and 6 (states 2 and 5), and mode 2 also drops row 4 (state 3). The
    // out-of-range modes 3 and -1 leave only row 1, state 0.
    const Case cases[] = {
        {0, {0, 1, 2, 3, 4, 5, 6, 7}},
        {1, {0, 1, 2, 4, 5, 7}},
        {2, {0, 1, 2, 5, 7}},
        {3, {1}},
        {-1, {1}},
    };
    for (const Case &c : cases) {
        proxy.filterMode = c.mode;
        proxy.invalidate();
        EXPECT_EQ(shownRows(proxy), c.rows) << "mode " << c.mode;
        for (int r = 0; r < model.rowCount(); ++r) {
            const bool shown = std::find(c.rows.begin(), c.rows.end(), r) != c.rows.end();
            // Asks the predicate directly with source rows, so it must agree with the mapped
            // result above.
            EXPECT_EQ(proxy.filterAcceptsRow(r, QModelIndex()), shown) << "mode " << c.mode << " row " << r;
        }
    }
    EXPECT_EQ(failures.failures(), 0);
}

TEST(FileFilter, RowLeavesWhenItsResultArrivesUnderDynamicFiltering)
{
    OMBR_FilesList model;
    model.setFiles({QStringLiteral("/r/a.cr2"), QStringLiteral("/r/b.cr2"), QStringLiteral("/r/c.cr2")});
    OMBR_FileFilter proxy;
    proxy.setSourceModel(&model);
    proxy.setDynamicSortFilter(true);
    proxy.filterMode = 2;
    proxy.invalidate();
    EXPECT_EQ(proxy.rowCount(), 3);

    const int results[] = {3, 4, 5};
    // r counts model rows, not proxy rows, so it stays valid while rows vanish from the proxy.
    // Mode 2 rejects results 3 and 5, leaving row 1.
    for (int r = 0; r < 3; ++r) {
        CR2_data_item item = model.items.at(r);
        item.detectionState = results[r];
        model.updateItem(item);
    }
    EXPECT_EQ(shownRows(proxy), std::vector<int>{1});
}

TEST(FileFilter, StatusColumnShowsOnlyWhileFlagSet)
{
    OMBR_FilesList model;
    loadAnalysed(model, {4});
    OMBR_FileFilter proxy;
    proxy.setSourceModel(&model);
    EXPECT_EQ(proxy.columnCount(), 5);
    EXPECT_EQ(proxy.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Detection status"));
    EXPECT_EQ(proxy.index(0, 2).data().toString(), QStringLiteral("DualPixel RAW"));

    // The extra column goes in at section 2, where "Detection status" stood while the flag was
    // off.
    proxy.showStatusColumn = 1;
    proxy.invalidate();
    EXPECT_EQ(proxy.columnCount(), 6);
    EXPECT_EQ(proxy.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Processing status"));
}

// Every press toggles, whatever the button and wherever it lands; the window's state is
// only ever set without a signal.
TEST(Header, AnyPressTogglesAndReports)
{
    OMBR_FilesList model;
    loadAnalysed(model, {4, 4});
    QTableView table;
    auto *header = new OMBR_Header(Qt::Horizontal, &table);
    table.setHorizontalHeader(header);
    table.setModel(&model);
    table.resize(600, 200);
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    QSignalSpy spy(header, &OMBR_Header::ev_StateChanged);

    const struct
    {
        Qt::MouseButton button;
        QPoint where;
    } presses[] = {
        {Qt::LeftButton, QPoint(header->sectionPosition(1) + 5, 5)},
        {Qt::RightButton, QPoint(header->sectionPosition(3) + 2, 5)},
        {Qt::MiddleButton, QPoint(header->sectionPosition(2), 5)}, // on a section border
        {Qt::LeftButton, QPoint(header->viewport()->width() - 2, 5)},
    };
    bool expected = false;
    for (const auto &p : presses) {
        QTest::mousePress(header->viewport(), p.button, Qt::NoModifier, p.where);
        QTest::mouseRelease(header->viewport(), p.button, Qt::NoModifier, p.where);
        expected = !expected;
        EXPECT_EQ(header->allChecked, expected);
        // One signal for each press, whichever button and wherever on the header.
        ASSERT_EQ(spy.count(), 1);
        // takeFirst() also empties the spy, so the count of 1 holds for each press separately.
        EXPECT_EQ(spy.takeFirst().at(0).toBool(), expected);
    }
    // Assigning the field must not emit, unlike a press.
    header->allChecked = false;
    EXPECT_TRUE(spy.isEmpty());
}

} // namespace
