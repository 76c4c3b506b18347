#include "app/widgets/warning_box.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

constexpr QChar Break(0x200B);

// Where a warning's word is wider than the label, it gets break opportunities: after its folder
// separators, and between the characters of a part wider still; no piece between two of them is
// wider than the label, and without them the text is the one given.
TEST(WarningBoxText, AWordWiderThanTheLabelBreaksWhereItMust)
{
    const QFontMetrics metrics(QApplication::font());
    const int width = metrics.horizontalAdvance(QString(30, QLatin1Char('x')));
    const QString longName(201, QLatin1Char('O'));
    struct Case
    {
        const char *what;
        QString text;
        bool changed;
    };
    const Case cases[] = {
        {"words that fit", QStringLiteral("No input folder specified, nothing to do"), false},
        {"a short path", QStringLiteral("The manual /opt/x/Ombrelix-Manual.pdf is missing"), false},
        {"a long path of short folders", QStringLiteral("The manual /home/photographer/Programme/Ombrelix/"
                                                        "Version-2/bin/Ombrelix-Manual.pdf is missing"), true},
        {"a folder of a 201-character name", "The manual /home/" + longName + "/Ombrelix-Manual.pdf is missing", true},
        {"a name wider than the label, alone", longName, true},
        {"lines of their own", "The system could not open the manual.\n\nThe manual is the file /opt/" + longName, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = breakableText(c.text, metrics, width);
        QString plain = out;
        EXPECT_EQ(plain.remove(Break), c.text);
        EXPECT_EQ(out != c.text, c.changed);
        for (const QString &word : out.split(QRegularExpression(QStringLiteral("\\s")))) {
            for (const QString &piece : word.split(Break))
                EXPECT_LE(metrics.horizontalAdvance(piece), width) << piece.toStdString();
        }
        // A separator ends a piece: the folder names that fit stay whole.
        if (c.changed && c.text.contains(QStringLiteral("/Programme/"))) {
            EXPECT_TRUE(out.contains(QStringLiteral("/") + Break + QStringLiteral("Programme/") + Break));
        }
    }
}

} // namespace
