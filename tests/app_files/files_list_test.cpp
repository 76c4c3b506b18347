/*
 * Drives OMBR_FilesList through Qt's model interface and its own methods, and checks cell data,
 * row colours, ticks, messages, job lists and the signals that announce changes. Most tests fill
 * the list with loadAnalysed, whose vector gives one detection state per row. Where a test needs
 * eligible rows it then calls markDualPixelGroups, which makes the rows in state 4 eligible; ticks
 * and messages are refused on other rows. Signal spies are created or cleared after this set-up,
 * so their counts cover just the calls under test. Each test builds its own model, so nothing
 * carries over between them.
 */
#include "model_fixture.h"

#include "app/window/text_contrast.h"

#include <QColor>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <vector>

namespace {

using States = std::vector<int>;

// Goes through index(), which gives an invalid index for a cell outside the list. A test that
// needs an index with a row past the end has to use createIndex instead.
QModelIndex cell(const OMBR_FilesList &m, int row, int column)
{
    return m.index(row, column);
}

// The row must already be eligible, or setData refuses and the check fails. The model flips the
// tick whatever value it is given, so Qt::Unchecked ticks a row on the first call and a second
// call would untick it. ASSERT_TRUE leaves this helper only; the calling test runs on.
void tick(OMBR_FilesList &m, int row)
{
    ASSERT_TRUE(m.setData(cell(m, row, 0), int(Qt::Unchecked), Qt::CheckStateRole));
}

// One dataChanged signal in plain values. The bottom and right bounds are inclusive, and an empty
// role list is Qt's way of saying that any role may have changed.
struct Range
{
    int top, left, bottom, right;
    std::vector<int> roles;
};

std::vector<Range> ranges(const QSignalSpy &spy)
{
    std::vector<Range> out;
    // The arguments come in the signal's order: top left, bottom right, roles. An index holds its
    // row and column itself, so reading them here needs no call into the model.
    for (const QList<QVariant> &args : spy) {
        const QModelIndex tl = args.at(0).value<QModelIndex>();
        const QModelIndex br = args.at(1).value<QModelIndex>();
        const QVector<int> roles = args.at(2).value<QVector<int>>();
        out.push_back({tl.row(), tl.column(), br.row(), br.column(),
                       std::vector<int>(roles.begin(), roles.end())});
    }
    return out;
}

// The model tester watches every step of a whole run: reset, analysis, eligibility, ticks,
// messages, palette switches, a second list and an empty list.
TEST(FilesList, PassesTheModelTesterThroughAWholeRun)
{
    // Declared before the tester, so that warnings are counted from the tester's construction on.
    TesterFailures failures;
    OMBR_FilesList model;
    // Warning mode sends a broken model rule to the message handler, where TesterFailures counts
    // it; Fatal mode would abort the whole run at the first one.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);

    // These first four calls meet a list without rows, where a change notice would have no cell to
    // name.
    model.setDarkPalette(true);
    model.markDualPixelGroups();
    model.clearGroupMessages();
    model.selectDeselectAll(true);
    // States 0 to 5 cover the named ones, and 9 has no name. State 4 occurs twice, so rows 4 and 6
    // become eligible and the bulk calls have a span to announce.
    loadAnalysed(model, {0, 1, 2, 3, 4, 5, 4, 9});
    model.markDualPixelGroups();
    tick(model, 4);
    model.selectDeselectAll(true);
    model.selectDeselectAll(false);
    model.setGroupMessage(6, QStringLiteral("Processing started"));
    model.statusSizeHint = QSize(120, 20);
    model.setDarkPalette(false);
    model.clearGroupMessages();
    // This second list is not marked, so its two rows in state 4 stay ineligible until the empty
    // list replaces them.
    loadAnalysed(model, {4, 4});
    model.setFiles({});
    model.setDarkPalette(true);
    EXPECT_EQ(failures.failures(), 0);
}

// data() over roles, columns and detection states. Rows: 0 "Analyzing", 1 eligible and
// ticked, 2 "Error", 3 eligible unticked with a message, 4 state 7 (unknown), 5 "Not
// DualPixelRaw" with an empty serial.
// Lets the test name a cell past the last row.
struct IndexingList : OMBR_FilesList
{
    using QAbstractItemModel::createIndex;
};

TEST(FilesList, DataByRoleColumnAndState)
{
    IndexingList model;
    loadAnalysed(model, {0, 4, 5, 4, 7, 3});
    // The fixture gives each row the serial 0123. Clearing it in a copy and handing that back
    // makes row 5 the case where the camera text loses its brackets: "Canon EOS R5" instead of
    // "Canon EOS R5 (0123)".
    CR2_data_item noSerial = model.items.at(5);
    noSerial.serial.clear();
    model.updateItem(noSerial);
    model.markDualPixelGroups();
    // Has to follow markDualPixelGroups, as a tick or message sent earlier would be refused. Row 3
    // is left unticked so that both eligible backgrounds occur.
    tick(model, 1);
    model.setGroupMessage(3, QStringLiteral("Done #2: IMG_0003-2.dng"));
    model.statusSizeHint = QSize(2, 1);

    // An invalid variant means that the model has no answer, which differs from an empty string.
    // In column 2, ineligible row 0 gives no answer while eligible row 1, which has no message,
    // gives empty text; the unknown state 7 gives an empty name in column 3.
    const QVariant none;
    const QString date = QStringLiteral("2024-03-07 14:05:09");
    const QString camera = QStringLiteral("Canon EOS R5 (0123)");
    struct Case
    {
        int row, column, role;
        QVariant expected;
    };
    // The fixture stored a camera and a date in rows 0 and 2 as well. Their missing answers in
    // columns 4 and 5 therefore come from states 0 and 5, not from absent values.
    const std::vector<Case> cases = {
        // display role
        {0, 0, Qt::DisplayRole, none},
        {0, 1, Qt::DisplayRole, QStringLiteral("IMG_0000.CR2")},
        {0, 2, Qt::DisplayRole, none},
        {0, 3, Qt::DisplayRole, QStringLiteral("Analyzing")},
        {0, 4, Qt::DisplayRole, none},
        {0, 5, Qt::DisplayRole, none},
        {1, 2, Qt::DisplayRole, QString()},
        {1, 3, Qt::DisplayRole, QStringLiteral("DualPixel RAW")},
        {1, 4, Qt::DisplayRole, camera},
        {1, 5, Qt::DisplayRole, date},
        {1, 6, Qt::DisplayRole, none},
        {2, 3, Qt::DisplayRole, QStringLiteral("Error")},
        {2, 4, Qt::DisplayRole, none},
        {2, 5, Qt::DisplayRole, none},
        {3, 2, Qt::DisplayRole, QStringLiteral("Done #2: IMG_0003-2.dng")},
        {4, 3, Qt::DisplayRole, QString()},
        {4, 4, Qt::DisplayRole, camera},
        {4, 5, Qt::DisplayRole, date},
        {5, 2, Qt::DisplayRole, none},
        {5, 3, Qt::DisplayRole, QStringLiteral("Not DualPixelRaw")},
        {5, 4, Qt::DisplayRole, QStringLiteral("Canon EOS R5")},
        // check state: eligible rows in column 0 only
        {0, 0, Qt::CheckStateRole, none},
        {1, 0, Qt::CheckStateRole, int(Qt::Checked)},
        {1, 1, Qt::CheckStateRole, none},
        {3, 0, Qt::CheckStateRole, int(Qt::Unchecked)},
        {5, 0, Qt::CheckStateRole, none},
        // background: eligible rows in every column
        {1, 0, Qt::BackgroundRole, QColor(180, 255, 180)},
        {1, 5, Qt::BackgroundRole, QColor(180, 255, 180)},
        {3, 2, Qt::BackgroundRole, QColor(230, 255, 230)},
        {0, 1, Qt::BackgroundRole, none},
        {5, 1, Qt::BackgroundRole, none},
        // text colour: on an eligible row's own ground; on the others only once the view's
        // palette is known
        {1, 1, Qt::ForegroundRole, QColor(Qt::black)},
        {3, 4, Qt::ForegroundRole, QColor(Qt::black)},
        // alignment in columns 0 to 5 of every row and state
        {0, 0, Qt::TextAlignmentRole, int(Qt::AlignCenter)},
        {2, 5, Qt::TextAlignmentRole, int(Qt::AlignCenter)},
        {4, 3, Qt::TextAlignmentRole, int(Qt::AlignCenter)},
        {4, 6, Qt::TextAlignmentRole, none},
        // size hint of column 2, eligible or not
        {0, 2, Qt::SizeHintRole, QSize(2, 1)},
        {1, 2, Qt::SizeHintRole, QSize(2, 1)},
        {1, 1, Qt::SizeHintRole, none},
        // the detection state under any user role, column 3 only
        {2, 3, Qt::UserRole, 5},
        {4, 3, Qt::UserRole + 44, 7},
        {0, 3, Qt::UserRole, 0},
        {1, 1, Qt::UserRole, none},
        // roles the model does not answer
        {1, 1, Qt::ToolTipRole, none},
        {0, 1, Qt::ForegroundRole, none},
        {1, 0, Qt::EditRole, none},
        {1, 1, Qt::DecorationRole, none},
    };
    for (const Case &c : cases) {
        const QVariant got = model.data(cell(model, c.row, c.column), c.role);
        // Validity is compared on its own, so that the difference between no answer and empty text
        // does not depend on how QVariant compares the two.
        EXPECT_EQ(got.isValid(), c.expected.isValid()) << c.row << "," << c.column << " role " << c.role;
        if (c.expected.type() == QVariant::Color)
            EXPECT_EQ(got.value<QColor>(), c.expected.value<QColor>()) << c.row << "," << c.column;
        else
            EXPECT_EQ(got, c.expected) << c.row << "," << c.column << " role " << c.role;
    }

    // Rows outside the list answer nothing, alignment included.
    for (int role : {int(Qt::DisplayRole), int(Qt::TextAlignmentRole), int(Qt::UserRole)}) {
        // index(-1, 0) is invalid from the start. createIndex(6, 3) passes as a valid index
        // although the six rows end at 5, so data() itself has to check the row against the list.
        EXPECT_FALSE(model.data(model.index(-1, 0), role).isValid());
        EXPECT_FALSE(model.data(model.createIndex(6, 3), role).isValid()) << role;
    }
}

// The width alone decides whether column 2 offers a hint: 1 by 30 gives none, while 2 by -5 comes
// back unchanged, negative height included. The initial -1 by -1 means that a new list offers no
// hint.
TEST(FilesList, StatusSizeHintCountsOnlyAboveWidthOne)
{
    OMBR_FilesList model;
    EXPECT_EQ(model.statusSizeHint, QSize(-1, -1));
    loadAnalysed(model, {4});
    for (const QSize &size : {QSize(-1, -1), QSize(0, 30), QSize(1, 30)}) {
        model.statusSizeHint = size;
        EXPECT_FALSE(model.data(cell(model, 0, 2), Qt::SizeHintRole).isValid()) << size.width();
    }
    model.statusSizeHint = QSize(2, -5);
    EXPECT_EQ(model.data(cell(model, 0, 2), Qt::SizeHintRole).toSize(), QSize(2, -5));
}

// A make, model or serial read from a file stays as it is, place markers included.
TEST(FilesList, CameraTextKeepsPlaceMarkersFromTheFile)
{
    OMBR_FilesList model;
    loadAnalysed(model, {3, 3});
    // Chained arg() calls would fill markers that came in with an earlier value. For a pattern "%1
    // %2 (%3)", inserting "Ca%2non" first would let the model name land inside the make as well as
    // after it.
    CR2_data_item a = model.items.at(0);
    a.make = QStringLiteral("Ca%2non");
    a.model = QStringLiteral("EOS %1");
    a.serial = QStringLiteral("%3%1");
    model.updateItem(a);
    CR2_data_item b = model.items.at(1);
    // Without a serial the text is make and model only, so here the markers stand in the first and
    // last word.
    b.make = QStringLiteral("%2");
    b.model = QStringLiteral("R%1");
    b.serial.clear();
    model.updateItem(b);
    EXPECT_EQ(model.data(cell(model, 0, 4)).toString(), QStringLiteral("Ca%2non EOS %1 (%3%1)"));
    EXPECT_EQ(model.data(cell(model, 1, 4)).toString(), QStringLiteral("%2 R%1"));
}

// Tick, row parity and palette together choose the background. Even rows carry more blue than odd
// ones: under the light palette an unticked row is 230, 255, 240 when even and 230, 255, 230 when
// odd. Ticking rows 1 and 2 of four gives each pairing of tick and parity once.
TEST(FilesList, RowColoursFollowTickParityAndPalette)
{
    OMBR_FilesList model;
    loadAnalysed(model, {4, 4, 4, 4});
    model.markDualPixelGroups();
    tick(model, 1);
    tick(model, 2);
    struct Case
    {
        int row;
        QColor light, dark;
    };
    const std::vector<Case> cases = {
        {0, QColor(230, 255, 240), QColor(80, 100, 100)},  // unticked, even
        {1, QColor(180, 255, 180), QColor(56, 112, 56)}, // ticked, odd
        {2, QColor(180, 255, 200), QColor(56, 112, 96)}, // ticked, even
        {3, QColor(230, 255, 230), QColor(80, 100, 80)},   // unticked, odd
    };
    auto check = [&](bool dark) {
        for (const Case &c : cases) {
            const QColor got = model.data(cell(model, c.row, 3), Qt::BackgroundRole).value<QColor>();
            EXPECT_EQ(got, dark ? c.dark : c.light) << "row " << c.row << (dark ? " dark" : " light");
            EXPECT_EQ(got.alpha(), 255);
        }
    };
    // Light is checked again after dark, so a colour kept from the earlier palette would show in
    // either direction.
    check(false);
    model.setDarkPalette(true);
    check(true);
    model.setDarkPalette(false);
    check(false);
}

// Under light and dark view palettes each row's text reads on its ground: an eligible row's own,
// ticked or not, on either parity, or both grounds the view alternates under the other rows. The
// palette's own text colour stays wherever it reads.
TEST(FilesList, EveryRowsTextReadsOnItsGroundUnderLightAndDarkPalettes)
{
    struct Scheme
    {
        const char *name;
        QColor window, text, base, alternateBase;
    };
    // The schemes differ in how well their text suits the grounds. Grey 0xb0 on the alternate
    // ground 0x5c5b5a has a ratio of about 3.1 by the WCAG formula, below the 4.5 asked for, so
    // another text colour is needed there. Black on grey 120 has about 4.8 and has to stay.
    const Scheme schemes[] = {
        {"light", QColor(239, 239, 239), Qt::black, Qt::white, QColor(247, 247, 247)},
        {"white on near black", QColor(0x22, 0x20, 0x20), Qt::white, QColor(0x3d, 0x3d, 0x3d), QColor(0x5c, 0x5b, 0x5a)},
        {"grey on dark blue", QColor(0x01, 0x0b, 0x2c), QColor(0xb0, 0xb0, 0xb0), QColor(0x01, 0x0b, 0x2c),
         QColor(0x5c, 0x5b, 0x5a)},
        {"black on mid grey", QColor(150, 150, 150), Qt::black, QColor(140, 140, 140), QColor(120, 120, 120)},
    };
    OMBR_FilesList model;
    // Rows 2 to 5 become eligible and rows 4 and 5 are ticked, so ticked and unticked rows each
    // occur on an even and an odd row. Rows 0, 1, 6 and 7 have no ground of their own.
    loadAnalysed(model, {0, 3, 4, 4, 4, 4, 5, 1});
    model.markDualPixelGroups();
    tick(model, 4);
    tick(model, 5);
    for (const Scheme &scheme : schemes) {
        SCOPED_TRACE(scheme.name);
        QPalette p;
        p.setColor(QPalette::Window, scheme.window);
        p.setColor(QPalette::WindowText, scheme.text);
        p.setColor(QPalette::Text, scheme.text);
        p.setColor(QPalette::Base, scheme.base);
        p.setColor(QPalette::AlternateBase, scheme.alternateBase);
        model.setViewPalette(p);
        for (int row = 0; row < model.rowCount(); ++row) {
            // Here ineligible rows must return a colour too, since setViewPalette has told the
            // model which grounds the view paints under them. Before that call they give no
            // ForegroundRole answer.
            const QColor text = model.data(cell(model, row, 1), Qt::ForegroundRole).value<QColor>();
            const QVariant own = model.data(cell(model, row, 1), Qt::BackgroundRole);
            const std::vector<QColor> grounds =
                own.isValid() ? std::vector<QColor>{own.value<QColor>()}
                              : std::vector<QColor>{scheme.base, scheme.alternateBase};
            // One ground on which the palette's text falls short is enough to free the model to
            // use another colour for the row. If it reads on each of them, the model may not
            // replace it, even by a colour with more contrast.
            bool paletteTextReads = true;
            for (const QColor &ground : grounds) {
                EXPECT_GE(contrastRatio(text, ground), 4.5)
                    << "row " << row << ": " << text.name().toStdString() << " on " << ground.name().toStdString();
                paletteTextReads = paletteTextReads && contrastRatio(scheme.text, ground) >= 4.5;
            }
            if (paletteTextReads) {
                EXPECT_EQ(text, scheme.text) << "row " << row;
            }
        }
    }
}

TEST(FilesList, PaletteSwitchRepaintsBackgroundsOnlyAndNeverNamesNoCell)
{
    OMBR_FilesList model;
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Without rows there is no top left or bottom right cell, so a signal could carry only invalid
    // indexes. The value is still kept for the rows that come later.
    model.setDarkPalette(true);
    EXPECT_EQ(changed.count(), 0);

    loadAnalysed(model, {0, 4, 3});
    changed.clear();
    // The palette is already dark, so neither call changes the value, yet each has to send its own
    // signal. A shortcut for an unchanged value would break this.
    model.setDarkPalette(true);
    model.setDarkPalette(true);
    ASSERT_EQ(changed.count(), 2);
    for (const Range &r : ranges(changed)) {
        EXPECT_EQ(r.top, 0);
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.bottom, 2);
        EXPECT_EQ(r.right, 5);
        // Naming just the colour roles tells views that no text changed, so they need not measure
        // their columns again.
        EXPECT_EQ(r.roles, (std::vector<int>{Qt::BackgroundRole, Qt::ForegroundRole}));
    }

    // The other whole-model notifications also stay silent on an empty list.
    model.setFiles({});
    // Drops the two palette signals, so the final count covers the three calls below.
    changed.clear();
    model.markDualPixelGroups();
    model.clearGroupMessages();
    model.selectDeselectAll(true);
    EXPECT_EQ(changed.count(), 0);
}

TEST(FilesList, SetFilesTakesPathPartsAsGiven)
{
    OMBR_FilesList model;
    // The same path twice gives two rows, as duplicates are kept. The suffix is what follows the
    // last dot, so "IMG.0001.CR3" gives "CR3" and "noext" gives an empty one. A relative folder
    // stays relative, and no file has to exist.
    model.setFiles({QStringLiteral("D:/Raw/IMG_0001.CR2"), QStringLiteral("/photos/IMG.0001.CR3"),
                    QStringLiteral("rel/noext"), QStringLiteral("D:/Raw/IMG_0001.CR2")});
    struct Expect
    {
        const char *name, *dir, *suffix;
    };
    const Expect expected[] = {{"IMG_0001.CR2", "D:/Raw", "CR2"},
                               {"IMG.0001.CR3", "/photos", "CR3"},
                               {"noext", "rel", ""},
                               {"IMG_0001.CR2", "D:/Raw", "CR2"}};
    ASSERT_EQ(model.rowCount(), 4);
    for (int r = 0; r < 4; ++r) {
        const CR2_data_item &item = model.items.at(r);
        // groupId is the row number. updateItem, ticks, messages and job items all refer to a row
        // by it, so it has to match the position in items.
        EXPECT_EQ(item.groupId, r);
        EXPECT_EQ(item.detectionState, 0);
        EXPECT_EQ(item.fileName, QString::fromLatin1(expected[r].name));
        EXPECT_EQ(item.dirPath, QString::fromLatin1(expected[r].dir));
        EXPECT_EQ(item.suffix, QString::fromLatin1(expected[r].suffix));
        EXPECT_TRUE(item.make.isEmpty() && item.model.isEmpty() && item.serial.isEmpty());
        EXPECT_EQ(item.rawWidth, 0);
        EXPECT_TRUE(item.shotDate.isNull());
    }
    EXPECT_EQ(model.items.at(0).filePath, QStringLiteral("D:/Raw/IMG_0001.CR2"));
    EXPECT_EQ(model.columnCount(), 6);
    // The parent does not matter: a valid cell passed as parent still gives six columns.
    EXPECT_EQ(model.columnCount(cell(model, 0, 0)), 6);
}

TEST(FilesList, SetFilesResetsThenAnnouncesUntickedList)
{
    OMBR_FilesList model;
    // Gives the first list eligible rows, a tick, a message, a size hint and a dark palette, so
    // that the checks below can tell what a new list drops from what it keeps.
    loadAnalysed(model, {4, 4, 3});
    model.markDualPixelGroups();
    tick(model, 0);
    model.setGroupMessage(1, QStringLiteral("x"));
    model.statusSizeHint = QSize(50, 10);
    model.setDarkPalette(true);

    // All four signals write into one vector, because separate spies would give counts but not the
    // order between signals. It is declared before context, so the connections end before the
    // vector is destroyed.
    std::vector<std::string> order;
    QObject context;
    QObject::connect(&model, &QAbstractItemModel::modelAboutToBeReset, &context, [&] { order.push_back("aboutToReset"); });
    QObject::connect(&model, &QAbstractItemModel::modelReset, &context, [&] { order.push_back("reset"); });
    QObject::connect(&model, &OMBR_FilesList::ev_allGroupCheckChanged, &context, [&] { order.push_back("all"); });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &context, [&] { order.push_back("dataChanged"); });

    model.setFiles({QStringLiteral("/a/b.cr3")});
    // The tick signal comes after modelReset, so a receiver that reads the model at that point
    // finds the new list without ticks. No dataChanged is sent, since a reset already makes views
    // read everything again.
    EXPECT_EQ(order, (std::vector<std::string>{"aboutToReset", "reset", "all"}));
    EXPECT_TRUE(model.selectableGroups.isEmpty());
    EXPECT_TRUE(model.checkedGroups.isEmpty());
    // Row 0 was eligible in the old list. An invalid variant, not empty text, is expected because
    // the new row has not been marked.
    EXPECT_EQ(model.data(cell(model, 0, 2)), QVariant());
    // The size hint is not part of the rows' state and outlives the reset.
    EXPECT_EQ(model.statusSizeHint, QSize(50, 10));

    order.clear();
    model.setFiles({});
    EXPECT_EQ(order, (std::vector<std::string>{"aboutToReset", "reset", "all"}));
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(FilesList, UpdateItemReplacesOnlyTheRowItNames)
{
    OMBR_FilesList model;
    model.setFiles({QStringLiteral("/r/a.cr2"), QStringLiteral("/r/b.cr2")});
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // Callers edit a copy and hand it back. updateItem finds the row by groupId and takes the copy
    // only if its filePath is still that row's path.
    CR2_data_item item = model.items.at(1);
    item.detectionState = 4;
    item.make = QStringLiteral("Canon");
    item.rawWidth = 6888;
    model.updateItem(item);
    EXPECT_EQ(model.items.at(1), item);
    ASSERT_EQ(changed.count(), 1);
    const Range r = ranges(changed).front();
    EXPECT_EQ(std::vector<int>({r.top, r.left, r.bottom, r.right}), std::vector<int>({1, 0, 1, 5}));
    // No roles are named because one report can change state, camera and date together.
    EXPECT_TRUE(r.roles.empty());

    changed.clear();
    CR2_data_item outside = item;
    // The list has two rows, so these ids lie just below the range, just past its end and far
    // beyond it. Each is dropped without a signal.
    for (int group : {-1, 2, 1000}) {
        outside.groupId = group;
        model.updateItem(outside);
    }
    // A late report of an earlier list: its row now holds another file.
    CR2_data_item late = item;
    late.groupId = 0;
    // groupId 0 is in range, so the path is the only thing that tells this report from a current
    // one.
    late.filePath = QStringLiteral("/old/list/x.cr2");
    model.updateItem(late);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(model.items.at(0).filePath, QStringLiteral("/r/a.cr2"));
    EXPECT_EQ(model.items.at(0).detectionState, 0);
}

TEST(FilesList, OnlyEligibleRowsTakeTicks)
{
    OMBR_FilesList model;
    loadAnalysed(model, {4, 3, 4});
    model.markDualPixelGroups();
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy ticks(&model, &OMBR_FilesList::ev_groupCheckChanged);

    struct Case
    {
        int row, column, role;
    };
    // Each case misses one condition: a column other than 0, a role other than CheckStateRole, the
    // ineligible row 1, or a row that does not exist. A refusal returns false and sends no signal.
    const Case refused[] = {{0, 1, Qt::CheckStateRole}, {0, 5, Qt::CheckStateRole}, {0, 0, Qt::EditRole},
                            {0, 0, Qt::DisplayRole},    {1, 0, Qt::CheckStateRole}, {-1, 0, Qt::CheckStateRole}};
    for (const Case &c : refused)
        EXPECT_FALSE(model.setData(model.index(c.row, c.column), int(Qt::Checked), c.role)) << c.row << "," << c.column;
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(ticks.count(), 0);

    // The value is not read: every accepted call flips the tick.
    EXPECT_TRUE(model.setData(cell(model, 2, 0), int(Qt::Unchecked), Qt::CheckStateRole));
    EXPECT_TRUE(model.setData(cell(model, 2, 0), int(Qt::Checked), Qt::CheckStateRole));
    ASSERT_EQ(ticks.count(), 2);
    // The signal carries the row and its new tick state, so flipping row 2 twice gives true and
    // then false.
    EXPECT_EQ(ticks.at(0), (QList<QVariant>{2, true}));
    EXPECT_EQ(ticks.at(1), (QList<QVariant>{2, false}));
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(ranges(changed)[0].top, 2);
    EXPECT_EQ(ranges(changed)[0].right, 5);
    // A tick changes no text: views that size columns to their texts skip it.
    for (const Range &r : ranges(changed))
        EXPECT_EQ(r.roles, (std::vector<int>{Qt::CheckStateRole, Qt::BackgroundRole, Qt::ForegroundRole}));
    EXPECT_TRUE(model.checkedGroups.isEmpty());

    // Row 1 is ineligible, yet its first cell is still flagged as checkable: the flags follow the
    // column, and it is setData that refuses the tick.
    EXPECT_EQ(model.flags(cell(model, 1, 0)), Qt::ItemIsEnabled | Qt::ItemNeverHasChildren
                                                   | Qt::ItemIsEditable | Qt::ItemIsUserCheckable);
    for (int column = 1; column < 6; ++column)
        EXPECT_EQ(model.flags(cell(model, 0, column)), Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
}

TEST(FilesList, SelectAllTicksEligibleRowsWithOneSpanNotification)
{
    OMBR_FilesList model;
    States states(12, 3);
    // The eligible rows 2, 5 and 9 have ineligible rows before, between and after them, which
    // makes the bounds of the announced span visible.
    states[2] = states[5] = states[9] = 4;
    loadAnalysed(model, states);
    model.markDualPixelGroups();
    // Row 5 is ticked beforehand to show that selecting all sets ticks and does not flip them; a
    // flip would leave only rows 2 and 9.
    tick(model, 5);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy ticks(&model, &OMBR_FilesList::ev_groupCheckChanged);
    QSignalSpy all(&model, &OMBR_FilesList::ev_allGroupCheckChanged);

    model.selectDeselectAll(true);
    EXPECT_EQ(model.checkedGroups, (QSet<int>{2, 5, 9}));
    model.selectDeselectAll(false);
    EXPECT_TRUE(model.checkedGroups.isEmpty());
    ASSERT_EQ(changed.count(), 2);
    for (const Range &r : ranges(changed)) {
        // One signal runs from the first eligible row to the last, 2 to 9, and takes in the
        // ineligible rows between them. Rows 0, 1, 10 and 11 stay outside.
        EXPECT_EQ(std::vector<int>({r.top, r.left, r.bottom, r.right}), std::vector<int>({2, 0, 9, 5}));
        EXPECT_EQ(r.roles, (std::vector<int>{Qt::CheckStateRole, Qt::BackgroundRole, Qt::ForegroundRole}));
    }
    // The bulk call sends neither tick signal, so a caller that follows ticks through them has to
    // refresh its own state after calling.
    EXPECT_EQ(ticks.count(), 0);
    EXPECT_EQ(all.count(), 0);
}

TEST(FilesList, MarkDualPixelGroupsRederivesEligibilityAndKeepsTicksAndMessages)
{
    OMBR_FilesList model;
    loadAnalysed(model, {0, 1, 2, 3, 4, 5, 4});
    model.markDualPixelGroups();
    EXPECT_EQ(model.selectableGroups, (QSet<int>{4, 6}));
    tick(model, 6);
    model.setGroupMessage(6, QStringLiteral("Processing started"));

    // Row 1 reaches state 4 after the first marking. The new state alone does not make it
    // eligible; the second marking adds it to rows 4 and 6.
    CR2_data_item now = model.items.at(1);
    now.detectionState = 4;
    model.updateItem(now);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.markDualPixelGroups();
    EXPECT_EQ(model.selectableGroups, (QSet<int>{1, 4, 6}));
    // The set of eligible rows is built anew, while the tick and the message of row 6 stay as they
    // were.
    EXPECT_EQ(model.checkedGroups, QSet<int>{6});
    EXPECT_EQ(model.data(cell(model, 6, 2)).toString(), QStringLiteral("Processing started"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(ranges(changed)[0].bottom, 6);
}

TEST(FilesList, MessagesGoToEligibleRowsAndReplaceEachOther)
{
    OMBR_FilesList model;
    loadAnalysed(model, {4, 3});
    model.markDualPixelGroups();
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Row 1 exists but is not eligible, and row 7 does not exist. Both messages are dropped
    // without a signal.
    model.setGroupMessage(1, QStringLiteral("dropped"));
    model.setGroupMessage(7, QStringLiteral("dropped"));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(model.data(cell(model, 1, 2)).isValid());

    model.setGroupMessage(0, QStringLiteral("Processing started"));
    model.setGroupMessage(0, QStringLiteral("Done #2: a.dng"));
    EXPECT_EQ(model.data(cell(model, 0, 2)).toString(), QStringLiteral("Done #2: a.dng"));
    EXPECT_EQ(changed.count(), 2);

    model.clearGroupMessages();
    // The row is still eligible after clearing, so column 2 goes back to empty text and not to an
    // invalid variant.
    EXPECT_EQ(model.data(cell(model, 0, 2)), QVariant(QString()));
    // Two messages and one clearing make three signals.
    EXPECT_EQ(changed.count(), 3);
}

TEST(FilesList, JobListsInRowOrderWithSourceOnly)
{
    OMBR_FilesList model;
    EXPECT_TRUE(model.allGroupsJobList().isEmpty());
    EXPECT_TRUE(model.selectedGroupsJobList().isEmpty());

    loadAnalysed(model, States(10, 4));
    EXPECT_TRUE(model.allGroupsJobList().isEmpty()); // not eligible before the analysis ends
    model.markDualPixelGroups();
    EXPECT_TRUE(model.selectedGroupsJobList().isEmpty());
    // Ticked out of order on purpose: the expected 1, 4, 7 can come neither from the order of
    // ticking nor be left to a QSet, whose order is unspecified.
    for (int r : {7, 1, 4})
        tick(model, r);

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const CR2_job_list selected = model.selectedGroupsJobList();
    const CR2_job_list all = model.allGroupsJobList();
    // Building a job list only reads the model, so views hear nothing of it.
    EXPECT_EQ(changed.count(), 0);
    ASSERT_EQ(selected.size(), 3);
    EXPECT_EQ(all.size(), 10);
    const int rows[] = {1, 4, 7};
    for (int i = 0; i < 3; ++i) {
        // Starts from a default item and sets three fields. Comparing whole items then shows that
        // the job list leaves the other fields at their defaults.
        CR2_job_item expected;
        expected.groupId = rows[i];
        expected.options = 5;
        expected.sourcePath = model.items.at(rows[i]).filePath;
        EXPECT_EQ(selected.at(i), expected);
    }
    EXPECT_EQ(model.selectedGroupsJobList(), selected);

    // The list is a copy: a row replaced afterwards leaves it as it was.
    model.setFiles({QStringLiteral("/other/x.cr2")});
    EXPECT_EQ(selected.at(0).sourcePath, QStringLiteral("/raw/IMG_0001.CR2"));
}

TEST(FilesList, HeaderTitlesAndSizes)
{
    OMBR_FilesList model;
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QString(QChar(0x2714)));
    EXPECT_EQ(model.headerData(5, Qt::Horizontal).toString(), QStringLiteral("Shot Date"));
    EXPECT_FALSE(model.headerData(6, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.headerData(-1, Qt::Horizontal).isValid());
    // The narrow tick column gives its own header size, while column 1 returns none and leaves the
    // size to the view.
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::SizeHintRole).toSize(), QSize(10, 10));
    EXPECT_FALSE(model.headerData(1, Qt::Horizontal, Qt::SizeHintRole).isValid());
    // Row headers count from 1, so section 2 reads 3, as in Qt's default headerData.
    EXPECT_EQ(model.headerData(2, Qt::Vertical).toInt(), 3);
}

} // namespace
