/*
 * Compares the column titles and detection state names with full expected maps, so an added,
 * missing or altered entry fails.
 */
#include "app/files/list_texts.h"

#include <gtest/gtest.h>

namespace {

QMap<int, QString> table(std::initializer_list<std::pair<int, const char *>> entries)
{
    QMap<int, QString> t;
    for (const auto &e : entries)
        t.insert(e.first, QString::fromUtf8(e.second));
    return t;
}

// The tables are complete before main and hold exactly these texts.
TEST(ListTexts, TablesHoldExactlyTheirTexts)
{
    EXPECT_EQ(columnTitles, table({{0, "\u2714"}, {1, "Filename"}, {2, "Processing status"},
                                   {3, "Detection status"}, {4, "Camera (#)"}, {5, "Shot Date"}}));
    // size() counts UTF-16 units. U+2714 needs one, so a length of 1 shows that its three UTF-8
    // bytes were decoded as one character.
    EXPECT_EQ(columnTitles.value(0).size(), 1);
    EXPECT_EQ(stateNames, table({{0, "Analyzing"}, {1, "OK"}, {2, "Unsupported camera"}, {3, "Not DualPixelRaw"},
                                 {4, "DualPixel RAW"}, {5, "Error"}}));
}

} // namespace
