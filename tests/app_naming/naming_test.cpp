// Name-part values as plain functions.

#include "app/naming/filename_part.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

// Day and month are different single digits, so each date layout gives its own text: day first is
// "0503", month first "0305". The leading zeros must show as well.
const QDateTime March5 = QDateTime(QDate(2024, 3, 5), QTime(14, 30, 0));

// The index has to lie within the list, since at() does no lookup for others. Cases with index -1
// or 15 therefore borrow the text of item 0 or 14.
QString item(int i) { return filenamePartItems().at(i); }

// Each row passes an index together with the edit field's text. A part is generated only where
// that text equals the item's own; otherwise the text itself is the value, and the sequence counts
// as unused.
TEST(NamePartValue, EveryItemAndTypedText)
{
    struct Case
    {
        int index;
        QString text;
        QString source;
        QDateTime date;
        int sequence;
        QString value;
        bool usesSequence;
    };
    // The digit count of a sequence item is a minimum, not a limit: 7 becomes "07" at index 5 and
    // "007" at index 6, while 123 stays "123" at index 5 and 10000 keeps its five digits at index
    // 7. An invalid date gives an empty part.
    const Case cases[] = {
        {0, item(0), "IMG_0042", March5, 7, "", false},
        {1, item(1), "img_0042", March5, 7, "img_0042", false},
        {2, item(2), "img_0042", March5, 7, "IMG_0042", false},
        {3, item(3), "IMG_0042", March5, 7, "img_0042", false},
        {2, item(2), "straße", March5, 7, "STRASSE", false},
        {4, item(4), "IMG_0042", March5, 7, "", false},
        {5, item(5), "IMG", March5, 7, "07", true},
        {6, item(6), "IMG", March5, 7, "007", true},
        {7, item(7), "IMG", March5, 0, "0000", true},
        {5, item(5), "IMG", March5, 123, "123", true},
        {7, item(7), "IMG", March5, 10000, "10000", true},
        {8, item(8), "IMG", March5, 7, "", false},
        {9, item(9), "IMG", March5, 7, "0503", false},
        {10, item(10), "IMG", March5, 7, "0305", false},
        {11, item(11), "IMG", March5, 7, "050324", false},
        {12, item(12), "IMG", March5, 7, "030524", false},
        {13, item(13), "IMG", March5, 7, "05032024", false},
        {14, item(14), "IMG", March5, 7, "03052024", false},
        {9, item(9), "IMG", QDateTime(), 7, "", false},
        {14, item(14), "IMG", QDateTime(), 7, "", false},
        // The edit field holds something other than the current item's text: that text is the part.
        {1, "", "IMG", March5, 7, "", false},
        {6, "", "IMG", March5, 7, "", false},
        {0, " my text ", "IMG", March5, 7, " my text ", false},
        {6, "3 digit", "IMG", March5, 7, "3 digit", false},
        {1, item(6), "IMG", March5, 7, item(6), false},
        // Indexes outside the item range compare with the nearest item and yield nothing of their own.
        {-1, item(0), "IMG", March5, 7, "", false},
        {15, item(14), "IMG", March5, 7, "", false},
        {15, "appended", "IMG", March5, 7, "appended", false},
    };
    for (const Case &c : cases) {
        // Starts as the opposite of the expected flag, so a call that leaves the flag unwritten
        // fails in either direction.
        bool uses = !c.usesSequence;
        EXPECT_EQ(namePartValue(c.index, c.text, c.source, c.date, c.sequence, &uses), c.value)
            << c.index << " " << c.text.toStdString();
        EXPECT_EQ(uses, c.usesSequence) << c.index << " " << c.text.toStdString();
    }
}

} // namespace
