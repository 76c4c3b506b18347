// Output file names: three name parts, the frame suffix and the extension.

#include "app/naming/filename_part.h"
#include "app/naming/output_name.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

// With this date, item 13 yields "05032024", which the row combining three generated parts relies
// on.
const QDateTime March5 = QDateTime(QDate(2024, 3, 5), QTime(14, 30, 0));

QString item(int i) { return filenamePartItems().at(i); }

// Fills the parts from the left with items and their own texts, so that they are generated rather
// than taken as typed text. The list must not be longer than parts, because i is not checked.
OutputNameRule rule(std::initializer_list<int> items, int style = 0, const QString &ext = ".dng")
{
    OutputNameRule r;
    int i = 0;
    for (int index : items) {
        // A negative index has no item to look up, so it gets an empty text.
        r.parts[size_t(i)] = {index, index >= 0 ? item(index) : QString()};
        ++i;
    }
    r.suffixStyle = style;
    r.extension = ext;
    return r;
}

TEST(OutputName, ExamplesAndCounts)
{
    struct Case
    {
        OutputNameRule rule;
        QString source;
        int frame;
        int sequence;
        QString name;
        int count;
    };
    // Index 0 with a text that is not its own makes a typed part. "3 digit" here is literal text,
    // so the name holds it unchanged and the sequence count stays 0.
    OutputNameRule typed = rule({1, 0, 0});
    typed.parts[1] = {0, "3 digit"};
    OutputNameRule noExtension = rule({1, 0, 0});
    noExtension.extension.clear();
    // The count is the number of parts that used the sequence, not a yes or no: {6, 1, 6} with
    // source "X" and sequence 3 joins "003", "X" and "003", then "-1" and ".dng", and counts 2.
    // Frame 0 gives "-1", "_A" or "_a" by style, frame 1 the next one.
    const Case cases[] = {
        {rule({1, 6, 0}), "IMG_0815", 1, 12, "IMG_0815012-2.dng", 1},
        {rule({0, 0, 0}), "IMG_0815", 0, 12, "-1.dng", 0},
        {rule({1, 0, 0}), "IMG_0001", 0, 0, "IMG_0001-1.dng", 0},
        {rule({1, 0, 0}), "IMG_0001", 1, 0, "IMG_0001-2.dng", 0},
        {rule({1, 0, 0}, 3, ".DNG"), "IMG_0001", 0, 0, "IMG_0001_A.DNG", 0},
        {rule({1, 0, 0}, 3, ".DNG"), "IMG_0001", 1, 0, "IMG_0001_B.DNG", 0},
        {rule({1, 0, 0}, 5), "IMG_0001", 1, 0, "IMG_0001_b.dng", 0},
        {rule({6, 1, 6}), "X", 0, 3, "003X003-1.dng", 2},
        {rule({1, 7, 0}), "DSC0123", 0, 5, "DSC01230005-1.dng", 1},
        {rule({2, 13, 5}), "img", 1, 42, "IMG0503202442-2.dng", 1},
        {typed, "IMG", 0, 1, "IMG3 digit-1.dng", 0},
        {noExtension, "IMG", 0, 1, "IMG-1", 0},
        // Frames outside 0..1 count as the nearest frame.
        {rule({1, 0, 0}), "IMG", -3, 0, "IMG-1.dng", 0},
        {rule({1, 0, 0}), "IMG", 5, 0, "IMG-2.dng", 0},
    };
    for (const Case &c : cases) {
        // No name can have -1 sequence parts, so a count left unwritten shows up.
        int count = -1;
        EXPECT_EQ(outputName(c.rule, c.source, c.frame, March5, c.sequence, &count), c.name);
        EXPECT_EQ(count, c.count) << c.name.toStdString();
    }
    // The count is optional: a null pointer must be accepted and the name still built.
    EXPECT_EQ(outputName(rule({1, 6, 0}), "A", 0, March5, 1, nullptr), "A001-1.dng");
}

} // namespace
