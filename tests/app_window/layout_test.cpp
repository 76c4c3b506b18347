/*
 * Checks how the main window is laid out: the group boxes and their grids, the controls' cells,
 * texts and first states, the header and button rows, and what happens on widening or with another
 * font size. The helpers turn a grid position, a combo box or an unnamed label into a plain value
 * that can be compared with a table. One test instead works the naming controls and follows the
 * sample file name they produce. Sizes and positions are read only after the window is shown and
 * events are processed, as the layouts have not settled before.
 */
#include "window_fixture.h"

#include "app/preferences/settings.h"
#include "common/window_system.h"

#include <QAbstractButton>
#include "app/naming/filename_part.h"
#include "app/widgets/elided_label.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>
#include <functional>

namespace {

// A grid position in the order of QGridLayout::getItemPosition: {1, 0, 1, 3} is row 1, columns 0
// to 2.
struct Cell
{
    int row, column, rowSpan, columnSpan;
    bool operator==(const Cell &o) const
    {
        return row == o.row && column == o.column && rowSpan == o.rowSpan && columnSpan == o.columnSpan;
    }
};

// Lets GoogleTest print a mismatch as "(1,0 1x3)" instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Cell &c)
{
    return os << "(" << c.row << "," << c.column << " " << c.rowSpan << "x" << c.columnSpan << ")";
}

// Where a widget sits in the grid of a group box; row -1 when it is not there.
Cell cellOf(QGridLayout *grid, QWidget *w)
{
    Cell c{-1, -1, 0, 0};
    const int i = grid->indexOf(w);
    // getItemPosition() leaves its outputs alone for an unknown index, so a widget missing from
    // the grid keeps row -1 and differs from each expected cell.
    if (i >= 0)
        grid->getItemPosition(i, &c.row, &c.column, &c.rowSpan, &c.columnSpan);
    return c;
}

QStringList items(const QComboBox *combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// The texts of the labels without a member, by cell.
QString labelAt(QGridLayout *grid, int row, int column)
{
    QLayoutItem *item = grid->itemAtPosition(row, column);
    // An empty cell has no item, and an item may hold a layout or another kind of widget; each of
    // these gives an empty string, so a missing label shows up as a text mismatch.
    auto *label = item ? qobject_cast<QLabel *>(item->widget()) : nullptr;
    return label ? label->text() : QString();
}

} // namespace

using LayoutTest = WindowTest;

TEST_F(LayoutTest, FourGroupBoxesEachWithItsGrid)
{
    auto w = makeWindow();
    const QStringList titles = {"Select images to process", "Select processing type",
                                "Output DNG location", "Output DNG filenames"};
    // Checked before the loop, because operator[] on a missing key would quietly insert a null
    // pointer and the loop would then use it.
    ASSERT_EQ(w->groupBoxes.keys(), (QList<int>{0, 1, 2, 3}));
    ASSERT_EQ(w->groupLayouts.keys(), (QList<int>{0, 1, 2, 3}));
    for (int key = 0; key < 4; ++key) {
        EXPECT_EQ(w->groupBoxes[key]->title(), titles[key]);
        EXPECT_EQ(w->groupBoxes[key]->layout(), w->groupLayouts[key]);
        // Header first, then the groups in key order.
        EXPECT_EQ(w->mainLayout->indexOf(w->groupBoxes[key]), key + 1);
    }
    // The panel scrolls inside the central area where the window is kept smaller than it; the
    // button row stays below it, always in view.
    QLayout *central = w->centralWidget()->layout();
    ASSERT_NE(central, nullptr);
    // The two items are the scroll area and the button row, read by index below.
    ASSERT_EQ(central->count(), 2);
    auto *area = qobject_cast<QScrollArea *>(central->itemAt(0)->widget());
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->widget(), w->centralPanel);
    EXPECT_EQ(central->itemAt(1)->layout(), w->buttonLayout);
    EXPECT_EQ(w->centralPanel->layout(), w->mainLayout);
    EXPECT_EQ(w->mainLayout->itemAt(0)->layout(), w->headerLayout);
    // The button row must not also sit in the scrolled panel, where it could move out of view.
    EXPECT_EQ(w->mainLayout->indexOf(w->buttonLayout), -1);
    EXPECT_EQ(w->windowTitle(), "Ombrelix");
    EXPECT_TRUE(w->acceptDrops());
}

TEST_F(LayoutTest, ControlsHaveTheirTextsCellsAndInitialStates)
{
    auto w = makeWindow();
    struct Row
    {
        QAbstractButton *button;
        const char *text;
        int group;
        Cell cell;
        bool enabled;
    };
    // The output folder button starts disabled, in step with the destination combo's first entry,
    // "Save in same location". The other controls start enabled, and none is checked.
    const Row rows[] = {
        {w->selectInputButton, "Select input folder", 0, {0, 0, 1, 1}, true},
        {w->recurseCheck, "Recurse subfolders", 0, {1, 0, 1, 2}, true},
        {w->skipNotOverexposedCheck, "Skip processing if 1st frame is not overexposed", 1, {1, 0, 1, 3}, true},
        {w->adjustExifCheck, "Adjust EXIF shutter speed by -1EV for second frame (for HDR merge)", 1, {2, 0, 1, 3}, true},
        {w->selectOutputButton, "Select output folder", 2, {1, 0, 1, 1}, false},
        {w->preserveStructureCheck, "Preserve subfolder structure", 2, {2, 0, 1, 4}, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        ASSERT_NE(r.button, nullptr);
        EXPECT_EQ(r.button->text(), QString::fromUtf8(r.text));
        EXPECT_EQ(cellOf(w->groupLayouts[r.group], r.button), r.cell);
        EXPECT_EQ(r.button->isEnabled(), r.enabled);
        EXPECT_FALSE(r.button->isChecked());
    }

    struct ComboRow
    {
        QComboBox *combo;
        int group;
        Cell cell;
        QStringList items;
    };
    const ComboRow combos[] = {
        {w->processingMethodCombo, 1, {0, 1, 1, 1}, {"Extract second frame", "Extract both frames"}},
        {w->destFolderTypeCombo, 2, {0, 0, 1, 1}, {"Save in same location", "Save in new location"}},
        {w->overwriteCombo, 2, {0, 4, 1, 1}, {"Skip converting", "Overwrite", "Create -(1).dng file"}},
        {w->frameSuffixCombo, 3, {1, 4, 1, 1}, {"-1/-2", "_1/_2", "-A/-B", "_A/_B", "-a/-b", "_a/_b"}},
        {w->extensionCombo, 3, {2, 4, 1, 1}, {".dng", ".DNG"}},
    };
    for (const ComboRow &c : combos) {
        SCOPED_TRACE(c.items.first().toStdString());
        EXPECT_EQ(items(c.combo), c.items);
        // Index 0 is the starting choice of each combo, so the order of the items also fixes the
        // defaults.
        EXPECT_EQ(c.combo->currentIndex(), 0);
        EXPECT_FALSE(c.combo->isEditable());
        EXPECT_EQ(cellOf(w->groupLayouts[c.group], c.combo), c.cell);
    }
    // The alignment belongs to the layout item, not the widget, so it is read through the combo's
    // index in the grid.
    EXPECT_EQ(w->groupLayouts[2]->itemAt(w->groupLayouts[2]->indexOf(w->overwriteCombo))->alignment(),
              Qt::AlignLeft);

    EXPECT_EQ(labelAt(w->groupLayouts[1], 0, 0), "Processing type:");
    EXPECT_EQ(labelAt(w->groupLayouts[2], 0, 2), "If destination file already exists:");
    EXPECT_EQ(labelAt(w->groupLayouts[3], 0, 2), "+");
    EXPECT_EQ(labelAt(w->groupLayouts[3], 0, 5), "+");
    EXPECT_EQ(labelAt(w->groupLayouts[3], 2, 3), "File extension:");
    EXPECT_EQ(labelAt(w->groupLayouts[3], 4, 0), "Sample output name:");
    EXPECT_EQ(w->frameSuffixLabel->text(), "Frame Suffix:");
    EXPECT_EQ(w->sequenceStartLabel->text(), "Start sequence #");
    EXPECT_EQ(cellOf(w->groupLayouts[3], w->sampleNameLabel), (Cell{4, 1, 1, 6}));

    EXPECT_EQ(w->inputLocationLabel->text(),
              "<i>No folder selected.<br/>Select via the button, or just drop one here.</i>");
    EXPECT_EQ(cellOf(w->groupLayouts[0], w->inputLocationLabel), (Cell{0, 1, 1, 3}));
    EXPECT_EQ(w->outputLocationLabel->text(), "<i>Same as input folder</i>");
    EXPECT_EQ(cellOf(w->groupLayouts[2], w->outputLocationLabel), (Cell{1, 1, 1, 4}));

    // Parts 0 and 1 share row 0 at columns 0-1 and 3-4, leaving columns 2 and 5 for the two "+"
    // labels checked above; part 2 goes on in row 1.
    const Cell partCells[3] = {{0, 0, 1, 2}, {0, 3, 1, 2}, {1, 0, 1, 2}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(w->nameParts[i], nullptr);
        EXPECT_EQ(cellOf(w->groupLayouts[3], w->nameParts[i]), partCells[i]);
        EXPECT_TRUE(w->nameParts[i]->isEditable());
        EXPECT_EQ(w->nameParts[i]->count(), 15);
    }
    // The first part starts on the file name, the other two empty, so the default output name is
    // the input's name plus the frame suffix. The entry's two leading spaces are part of its text.
    EXPECT_EQ(w->nameParts[0]->currentIndex(), 1);
    EXPECT_EQ(w->nameParts[0]->currentText(), "  Filename");
    EXPECT_EQ(w->nameParts[1]->currentText(), "");
    EXPECT_EQ(w->nameParts[2]->currentText(), "");

    EXPECT_EQ(w->sequenceStartSpin->value(), 0);
    EXPECT_EQ(w->sequenceStartSpin->minimum(), 0);
    EXPECT_EQ(w->sequenceStartSpin->maximum(), 9999);
}

TEST_F(LayoutTest, HeaderAndButtonRow)
{
    auto w = makeWindow();
    EXPECT_TRUE(w->titleLabel->text().contains("Ombrelix"));
    EXPECT_EQ(w->titleLabel->margin(), 20);
    EXPECT_EQ(w->makerNoticeLabel->property("smallfont"), QVariant(true));
    // The two logos are built in: their labels take the pictures' sizes.
    EXPECT_EQ(w->appLogoLabel->sizeHint(), QSize(127, 90));
    EXPECT_EQ(w->makerLogoLabel->sizeHint(), QSize(90, 90));
    EXPECT_EQ(w->headerLayout->indexOf(w->appLogoLabel), 0);
    EXPECT_EQ(w->headerLayout->indexOf(w->titleLabel), 1);
    // Index 2 is the stretch between the title and the maker's logo, so the widgets after it start
    // at index 3. The button row below is built the same way, with its stretch before Quit.
    EXPECT_EQ(w->headerLayout->stretch(2), 5);
    EXPECT_EQ(w->headerLayout->indexOf(w->makerLogoLabel), 3);
    EXPECT_EQ(w->headerLayout->indexOf(w->makerNoticeLabel), 4);

    EXPECT_EQ(w->analyzeButton->text(), "Analyze");
    EXPECT_EQ(w->analyzeConvertButton->text(), "Analyze + Convert All");
    EXPECT_EQ(w->quitButton->text(), "Quit");
    EXPECT_EQ(w->buttonLayout->indexOf(w->analyzeButton), 0);
    EXPECT_EQ(w->buttonLayout->indexOf(w->analyzeConvertButton), 1);
    EXPECT_EQ(w->buttonLayout->stretch(2), 10);
    EXPECT_EQ(w->buttonLayout->indexOf(w->quitButton), 3);
}

TEST_F(LayoutTest, WideningGivesTheSpaceToTheStretches)
{
    auto w = makeWindow();
    w->resize(700, 600);
    w->show();
    // Lets the layout settle at the narrow size; the positions taken next are the baseline for the
    // comparison.
    QCoreApplication::processEvents();
    const int narrowQuitRight = w->quitButton->geometry().right();
    const int narrowAnalyzeX = w->analyzeConvertButton->x();
    // As the user widens it, past this screen's edge.
    ASSERT_TRUE(userSetsGeometry(w.get(), QRect(w->geometry().topLeft(), QSize(1100, 800))));
    QCoreApplication::processEvents();
    EXPECT_EQ(w->analyzeConvertButton->x(), narrowAnalyzeX) << "left buttons stay together";
    // The window grows by 400 pixels from the requested 700, so 300 leaves slack should its
    // minimum width have kept it wider than asked.
    EXPECT_GT(w->quitButton->geometry().right(), narrowQuitRight + 300) << "Quit moves right";
    // The spacer takes the width: the processing-type combo keeps its width.
    EXPECT_EQ(w->processingMethodCombo->width(), w->processingMethodCombo->sizeHint().width());
}

// The sample is the name of a file the chosen processing type writes, and it follows every
// naming control through the widgets' own signals.
TEST_F(LayoutTest, SampleNameFollowsTheNamingControlsAndTheProcessingType)
{
    auto w = makeWindow();
    EXPECT_EQ(w->processingMethodCombo->currentText(), "Extract second frame");
    // With only the second frame extracted, the sample takes the second half of the suffix pair
    // "-1/-2".
    EXPECT_EQ(w->sampleNameLabel->text(), "DSC0123-2.dng");
    EXPECT_FALSE(w->sequenceStartSpin->isEnabled());
    EXPECT_FALSE(w->sequenceStartLabel->isEnabled());

    // One change to a control, with the sample name and the state of the sequence controls
    // expected after it.
    struct Step
    {
        const char *what;
        std::function<void()> change;
        QString sample;
        bool sequence;
    };
    // The steps build on each other, so their order matters. Index 7 adds a four-digit number,
    // 0000 and then 0005 once the start is 5. With both frames the sample shows the first one,
    // "_A"; going back to the second frame alone gives "_B". Typed text replaces the number, which
    // also disables the start value again.
    const Step steps[] = {
        {"both frames", [&] { w->processingMethodCombo->setCurrentIndex(1); }, "DSC0123-1.dng", false},
        {"4 digit", [&] { w->nameParts[1]->setCurrentIndex(7); }, "DSC01230000-1.dng", true},
        {"sequence 5", [&] { w->sequenceStartSpin->setValue(5); }, "DSC01230005-1.dng", true},
        {"suffix _A/_B", [&] { w->frameSuffixCombo->setCurrentIndex(3); }, "DSC01230005_A.dng", true},
        {".DNG", [&] { w->extensionCombo->setCurrentIndex(1); }, "DSC01230005_A.DNG", true},
        {"second frame only", [&] { w->processingMethodCombo->setCurrentIndex(0); }, "DSC01230005_B.DNG", true},
        {"typed text", [&] { w->nameParts[1]->setEditText("Trip"); }, "DSC0123Trip_B.DNG", false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        // The sample is compared right after the change with no event processing, so the update
        // has to happen within the control's signal.
        s.change();
        EXPECT_EQ(w->sampleNameLabel->text(), s.sample);
        EXPECT_EQ(w->sequenceStartSpin->isEnabled(), s.sequence);
        EXPECT_EQ(w->sequenceStartLabel->isEnabled(), s.sequence);
    }
}

// The labels of the group boxes but the folders', "If destination file already exists:" among them, stand
// on one line whole in their room at every base font size the preferences offer, as the window
// is built at that size on this screen.
TEST_F(LayoutTest, GroupLabelsStandWholeOnOneLineAtEveryFontSize)
{
    for (int font = 8; font <= 18; ++font) {
        SCOPED_TRACE(std::to_string(font) + " pt");
        {
            OMBR_Settings store;
            // Drops whatever earlier rounds stored, so that the font size is the only setting in
            // which the windows differ.
            store.clear();
            store.setValue("StandardFontSize", font);
        }
        auto w = startWindow();
        QCoreApplication::processEvents();
        int seen = 0;
        for (QGroupBox *box : w->groupBoxes) {
            for (QLabel *label : box->findChildren<QLabel *>()) {
                // The folder labels elide their paths by design.
                if (dynamic_cast<ElidedLabel *>(label) || !label->isVisible() || label->text().isEmpty())
                    continue;
                SCOPED_TRACE(label->text().toStdString());
                ++seen;
                const QFontMetrics fm(label->font());
                const QRect room = label->contentsRect();
                // Measures the text under the label's own alignment and wrapping. Without the wrap
                // flag, a label that breaks its text would be measured as a single line and the
                // height check could not notice.
                const int flags = int(label->alignment()) | (label->wordWrap() ? int(Qt::TextWordWrap) : 0);
                // A text too wide for the room either wraps, which makes the rectangle higher than
                // one line, or runs past the room's edge; the two checks below catch one case
                // each.
                const QRect needed = fm.boundingRect(room, flags, label->text());
                EXPECT_LE(needed.height(), fm.height()) << "on more than one line";
                EXPECT_TRUE(room.contains(needed))
                    << needed.width() << "x" << needed.height() << " of text in " << room.width() << "x" << room.height();
                // The label's corner is mapped into the box's coordinates, since a label nested in
                // another widget has a position relative to that widget.
                EXPECT_TRUE(box->contentsRect().contains(QRect(label->mapTo(box, QPoint(0, 0)), label->size())))
                    << "beyond its group box";
            }
        }
        // Keeps the test from passing on nothing should the filter above skip nearly all the
        // labels.
        EXPECT_GE(seen, 5);
    }
}
