// The analysis table's columns over a card of many rows, fed as the main window feeds them: the
// list loaded, the table set up, the workers' results row by row, the end of the analysis, a
// conversion's messages, the filter chosen by the user.
#include "app/analysis/analyze_window.h"
#include "app/files/file_filter.h"
#include "app/files/files_list.h"
#include "app_analysis/column_fit.h"
#include "common/event_loop.h"
#include "common/ink.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QMap>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>
#include <functional>

namespace {

// Beyond the thousand rows the table measures by itself.
const int Rows = 1500;
const int LongRow = 1450;
const QString LongName = QStringLiteral("IMG_1450_Sommerfest_am_Waldsee_mit_Familie_und_Freunden_"
                                        "Abendlicht_Panorama_Hochformat.CR2");

QStringList cardPaths()
{
    QStringList paths;
    for (int i = 0; i < Rows; ++i)
        paths << (i == LongRow ? QStringLiteral("/card/") + LongName
                               : QStringLiteral("/card/IMG_%1.CR2").arg(i, 4, 10, QLatin1Char('0')));
    return paths;
}

// The file list, counting how often a text of each row is read.
class CountingList : public OMBR_FilesList
{
public:
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == Qt::DisplayRole && index.column() > 0)
            ++reads[index.row()];
        return OMBR_FilesList::data(index, role);
    }
    int readsBut(int row) const
    {
        int n = 0;
        for (auto it = reads.constBegin(); it != reads.constEnd(); ++it)
            n += it.key() == row ? 0 : it.value();
        return n;
    }
    mutable QMap<int, int> reads;
};

class AnalysisColumns : public ::testing::Test
{
protected:
    void SetUp() override { window.setFilesModel(&model); }

    // The start of an analysis as the main window makes it: the list, the window, the set-up.
    void start(bool shown)
    {
        model.setFiles(cardPaths());
        if (shown) {
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        }
        window.setupTable(11);
        // The rows are measured a slice at a time between events, the columns widening.
        ASSERT_TRUE(processEventsWhileMoving([this] { return columnsNotFitting(window).isEmpty(); },
                                             [this] { return qint64(window.tableView->horizontalHeader()->length()); }))
            << columnsNotFitting(window).toStdString();
    }
    // A worker's result for a row.
    void analysed(int row, int state, const QString &cameraModel = QStringLiteral("EOS R5"),
                  const QString &serial = QStringLiteral("0123"))
    {
        CR2_data_item item = model.items.at(row);
        item.detectionState = state;
        item.make = QStringLiteral("Canon");
        item.model = cameraModel;
        item.serial = serial;
        item.shotDate = QDateTime(QDate(2026, 12, 14), QTime(9, 41, 7));
        model.updateItem(item);
    }

    CountingList model;
    OMBR_AnalyzeWindow window;
};

// Each change of a row is in its column's width before anything is drawn again: no text of any
// row is cut while the analysis runs, when a wider text comes far down the card, when the widest
// goes away, after the end of the analysis and in a conversion's messages. A change of every row
// is in the widths once the slices between events have measured it.
TEST_F(AnalysisColumns, EveryColumnFitsEveryRowAsTheRowsChange)
{
    ASSERT_NO_FATAL_FAILURE(start(true));
    struct Step
    {
        const char *what;
        std::function<void()> change;
        bool everyRow;
    };
    const Step steps[] = {
        {"the first result", [&] { analysed(3, 4); }, false},
        {"a wider camera far down", [&] { analysed(1300, 4, "EOS R5 Mark II", "012345678901234567"); }, false},
        {"a wider state far down", [&] { analysed(1350, 2, "EOS 5D Mark IV"); }, false},
        {"the widest camera gone", [&] { analysed(1300, 5); }, false},
        {"a row beside the long name", [&] { analysed(1400, 4); }, false},
        {"the end of the analysis",
         [&] {
             model.markDualPixelGroups();
             window.showAnalysisSummary(Rows, 2);
         },
         true},
        {"the status column shown",
         [&] {
             window.filterProxy->showStatusColumn = 1;
             window.filterProxy->invalidate();
         },
         false},
        {"a long message far down", [&] { model.setGroupMessage(1400, "Writing #2: " + LongName); }, false},
        {"a short message in its place", [&] { model.setGroupMessage(1400, "Processing started"); }, false},
        {"the messages cleared", [&] { model.clearGroupMessages(); }, true},
    };
    for (const Step &s : steps) {
        model.reads.clear();
        s.change();
        QCoreApplication::sendPostedEvents();
        if (s.everyRow) {
            ASSERT_TRUE(processEventsWhileMoving([this] { return model.reads.size() == Rows; },
                                                 [this] { return qint64(model.reads.size()); }))
                << s.what << ": " << model.reads.size() << " rows read";
        }
        EXPECT_EQ(columnsNotFitting(window).toStdString(), "") << s.what;
    }
}

// A long name on a row the stored filter hides is drawn whole once the user chooses "All files".
TEST_F(AnalysisColumns, ALongNameTheFilterHidIsWholeWhenTheFilterShowsIt)
{
    window.restoreFilterMode(1);
    ASSERT_NO_FATAL_FAILURE(start(true));
    for (int row = 0; row < Rows; row += 7)
        analysed(row, 4);
    analysed(LongRow, 2); // "Unsupported camera": not under "Canon CR2/CR3 files"
    QCoreApplication::sendPostedEvents();
    model.markDualPixelGroups();
    window.showAnalysisSummary(Rows, model.selectableGroups.size());
    const QModelIndex source = model.index(LongRow, 1);
    ASSERT_FALSE(window.filterProxy->mapFromSource(source).isValid());

    window.filterCombo->setCurrentIndex(0);
    ASSERT_EQ(window.filterProxy->filterMode, 0);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(columnsNotFitting(window).toStdString(), "");
    QTableView *table = window.tableView;
    const QModelIndex cell = window.filterProxy->mapFromSource(source);
    ASSERT_TRUE(cell.isValid());
    window.resize(4000, window.height());
    table->scrollTo(cell);
    ASSERT_TRUE(processEventsUntil([&] { return table->viewport()->rect().contains(table->visualRect(cell)); }))
        << "viewport " << table->viewport()->width() << ", cell " << table->visualRect(cell).width();
    const QRect rect = table->visualRect(cell);
    const Ink drawn = inkOf(table->viewport()->grab(rect).toImage());
    const Ink whole = wholeTextInk(LongName, table->font());
    EXPECT_NEAR(drawn.width(), whole.width(), 1) << "cell " << rect.width() << " px, text " << whole.width() << " px";
}

// Once the list is measured, the table's set-up at the start and a fit without a change read no
// row again, and a result reads only its own row, beside one cell of each column measured whole.
TEST_F(AnalysisColumns, TheSetUpAndEachResultReadOnlyWhatChanged)
{
    model.setFiles(cardPaths());
    // The rows are measured when the list is loaded, a slice at a time.
    ASSERT_TRUE(processEventsWhileMoving([this] { return model.reads.size() == Rows; },
                                         [this] { return qint64(model.reads.size()); }, 5000))
        << model.reads.size() << " rows read";
    const int columns = window.filterProxy->columnCount();
    model.reads.clear();
    window.setupTable(11);
    EXPECT_LE(model.readsBut(-1), columns) << "the set-up";
    model.reads.clear();
    window.fitColumns();
    EXPECT_LE(model.readsBut(-1), columns) << "a fit";
    for (const int row : {0, 700, LongRow, Rows - 1}) {
        model.reads.clear();
        analysed(row, 4);
        EXPECT_GE(model.reads.value(row), columns) << "row " << row;
        EXPECT_LE(model.readsBut(row), columns) << "row " << row;
    }
    expectColumnsFitEveryRow(window);
}

// A palette switch and ticking every row change no text and read none; a change of every row is
// measured again a slice at a time between events, not all at once where it is announced.
TEST_F(AnalysisColumns, OnlyTextChangesAreMeasuredAndManyRowsInSlices)
{
    ASSERT_NO_FATAL_FAILURE(start(false));
    for (int row = 0; row < Rows; row += 3)
        analysed(row, 4);
    model.reads.clear();
    model.markDualPixelGroups();
    ASSERT_TRUE(processEventsWhileMoving([this] { return model.reads.size() == Rows; },
                                         [this] { return qint64(model.reads.size()); }))
        << model.reads.size() << " rows read";
    expectColumnsFitEveryRow(window);
    const int columns = window.filterProxy->columnCount();

    model.reads.clear();
    model.setDarkPalette(true);
    EXPECT_EQ(model.readsBut(-1), 0) << "the palette switch";
    window.selectAllClicked(true);
    ASSERT_EQ(model.checkedGroups.size(), Rows / 3);
    window.selectAllClicked(false);
    EXPECT_EQ(model.readsBut(-1), 0) << "select and deselect all";
    model.setData(model.index(6, 0), int(Qt::Checked), Qt::CheckStateRole);
    ASSERT_TRUE(model.checkedGroups.contains(6));
    EXPECT_EQ(model.readsBut(-1), 0) << "a tick";

    // A long message, then every message cleared: the status column narrows once the slices ran.
    window.filterProxy->showStatusColumn = 1;
    window.filterProxy->invalidate();
    model.setGroupMessage(LongRow - 1, "Writing #2: " + LongName);
    expectColumnsFitEveryRow(window);
    model.reads.clear();
    model.clearGroupMessages();
    EXPECT_LE(model.readsBut(-1), columns) << "where the change is announced";
    ASSERT_TRUE(processEventsWhileMoving([this] { return model.reads.size() == Rows; },
                                         [this] { return qint64(model.reads.size()); }))
        << model.reads.size() << " rows read";
    expectColumnsFitEveryRow(window);
}

} // namespace
