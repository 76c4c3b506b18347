// The filename-part box and its validator, driven through the box's own line edit.

#include "app/naming/filename_part.h"

#include <QLineEdit>
#include <QStandardItemModel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// validate() only judges: it leaves the text alone and moves the position to the first refused
// character, such as 3 for the colon in "IMG:001". fixup() then removes every refused character,
// not just that one.
TEST(FolderValidator, ValidateAndFixup)
{
    OMBR_FolderValidator v;
    struct Case
    {
        QString text;
        QValidator::State state;
        int pos;
        QString fixed;
    };
    const Case cases[] = {
        {"IMG:001", QValidator::Invalid, 3, "IMG001"},
        {"a/b\\c", QValidator::Invalid, 1, "abc"},
        {"a:b*c", QValidator::Invalid, 1, "abc"},
        {"\\/|:><?\"*", QValidator::Invalid, 0, ""},
        {"", QValidator::Acceptable, 42, ""},
        {"Trip 2024 (a.b)-c_d", QValidator::Acceptable, 42, "Trip 2024 (a.b)-c_d"},
        {"[x]+{y}^$.", QValidator::Acceptable, 42, "[x]+{y}^$."},
    };
    for (const Case &c : cases) {
        QString text = c.text;
        // 42 lies beyond the end of each text, so finding it again shows that an accepted text
        // leaves the position untouched.
        int pos = 42;
        EXPECT_EQ(v.validate(text, pos), c.state) << c.text.toStdString();
        EXPECT_EQ(pos, c.pos) << c.text.toStdString();
        EXPECT_EQ(text, c.text);
        v.fixup(text);
        EXPECT_EQ(text, c.fixed) << c.text.toStdString();
    }
}

TEST(FilenamePart, NewBoxAndHeaders)
{
    OMBR_FilenamePart box;
    EXPECT_EQ(box.count(), 15);
    EXPECT_TRUE(box.isEditable());
    EXPECT_EQ(box.currentIndex(), 0);
    EXPECT_EQ(box.currentText(), "");
    // Starts as true, so that the false expected below must have been written by the call.
    bool uses = true;
    EXPECT_EQ(filenamePartValue(box, "IMG", QDateTime(), 1, uses), "");
    EXPECT_FALSE(uses);
    auto *model = qobject_cast<QStandardItemModel *>(box.model());
    ASSERT_NE(model, nullptr);
    for (int i = 0; i < 15; ++i) {
        // Rows 0, 4 and 8 are headers that a user cannot pick. Row 0 is nevertheless current in a
        // new box, and its value is the empty string.
        const bool header = i == 0 || i == 4 || i == 8;
        EXPECT_EQ(model->item(i)->isEnabled(), !header) << i;
        EXPECT_EQ(model->item(i)->isSelectable(), !header) << i;
    }
}

TEST(FilenamePart, TypingThroughTheLineEdit)
{
    OMBR_FilenamePart box;
    box.show();
    box.setCurrentIndex(6);
    bool uses = false;
    EXPECT_EQ(filenamePartValue(box, "IMG", QDateTime(), 7, uses), "007");
    EXPECT_TRUE(uses);

    QLineEdit *edit = box.lineEdit();
    edit->clear();
    QTest::keyClicks(edit, "Trip:2024/a");
    EXPECT_EQ(edit->text(), "Trip2024a"); // the colon and the slash were refused
    // Text that matches no item is taken literally and uses no sequence number, although item 6
    // had been selected before.
    EXPECT_EQ(filenamePartValue(box, "IMG", QDateTime(), 7, uses), "Trip2024a");
    EXPECT_FALSE(uses);

    // Typing the item's own text back yields the item's value again.
    edit->clear();
    QTest::keyClicks(edit, "  3 digit");
    EXPECT_EQ(filenamePartValue(box, "IMG", QDateTime(), 7, uses), "007");
    EXPECT_TRUE(uses);
}

TEST(FilenamePart, RestoreSelection)
{
    struct Case
    {
        QString text;
        bool stored;
        bool first;
        // Free text leaves the index at the 5 set beforehand, so the index alone does not tell
        // what the box holds.
        int index;     // expected current index
        QString shown; // expected current text
    };
    // Items match exactly, with case and leading spaces: "  FILENAME" selects item 2, while
    // "FILENAME" stays free text. For an empty text the flags decide: the first box goes to item
    // 1, another box is emptied if the text was stored and left alone if not. "::" is filtered to
    // nothing and then follows the same rule.
    const Case cases[] = {
        {"  FILENAME", true, false, 2, "  FILENAME"},
        {"FILENAME", true, false, 5, "FILENAME"},
        {"-- EXIF date", true, false, 8, "-- EXIF date"},
        {"", true, true, 1, "  Filename"},
        {"", false, true, 1, "  Filename"},
        {"", true, false, 5, ""},
        {"", false, false, 5, "  2 digit"},
        // Stored text is filtered like typed text.
        {"a:b*c", true, false, 5, "abc"},
        {"../../etc", true, false, 5, "....etc"},
        {"::", true, true, 1, "  Filename"},
    };
    for (const Case &c : cases) {
        OMBR_FilenamePart box;
        box.setCurrentIndex(5); // an earlier state that an empty, missing text must leave alone
        box.restoreSelection(c.text, c.stored, c.first);
        EXPECT_EQ(box.currentIndex(), c.index) << c.text.toStdString();
        EXPECT_EQ(box.currentText(), c.shown) << c.text.toStdString();
    }
}

} // namespace
