/*
 * Checks two label widgets: one that shortens a path to its own width, and one that reports mouse
 * presses. The first is measured with the label's own font, so the expectations hold whatever font
 * is installed. The second is shown on screen and watched by two signal spies whose counts add up
 * through the test, so the order of the presses matters.
 */
#include "app/widgets/elided_label.h"
#include "app/widgets/label_click.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

TEST(ElidedLabel, ShortensInTheMiddleToTheWidthAtTheCall)
{
    ElidedLabel label(QStringLiteral("<i>No input folder selected</i>"), nullptr);
    EXPECT_EQ(label.text(), QStringLiteral("<i>No input folder selected</i>"));
    label.resize(200, 20);
    const QFontMetrics fm(label.font());
    const QString shortPath = QStringLiteral("/a/b");
    const QString longPath = QStringLiteral("/photos/2024/holiday/day-one/morning/") + QString(40, QLatin1Char('x'))
                             + QStringLiteral("/IMG_0001.CR3");
    // These two guard the test's own premise: with a very wide or narrow font the paths would not
    // fall on either side of the limit.
    ASSERT_LE(fm.horizontalAdvance(shortPath), 198);
    ASSERT_GT(fm.horizontalAdvance(longPath), 198);

    label.setElidedText(true, shortPath);
    EXPECT_EQ(label.text(), shortPath);

    label.setElidedText(true, longPath);
    const QString shown = label.text();
    // The limit is 198 for a label 200 wide, two pixels less than the widget.
    EXPECT_EQ(shown, fm.elidedText(longPath, Qt::ElideMiddle, 198));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/photos")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("0001.CR3")));
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_LE(fm.horizontalAdvance(shown), 198);

    // Growing the label later does not bring the full text back.
    label.resize(2000, 20);
    EXPECT_EQ(label.text(), shown);

    label.setElidedText(false, longPath);
    EXPECT_EQ(label.text(), longPath);
}

TEST(QLabelClick, EveryPressSignalsAndNoLinkIsFollowed)
{
    QLabelClick label(QStringLiteral("<a href=\"#\">Licensing information</a>"), nullptr);
    label.resize(200, 30);
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    QSignalSpy clicked(&label, &QLabelClick::ev_Clicked);
    QSignalSpy activated(&label, &QLabel::linkActivated);

    QTest::mousePress(&label, Qt::LeftButton);
    QTest::mouseRelease(&label, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    // Read after the release, since QLabel activates a link on release and not on press.
    EXPECT_EQ(activated.count(), 0);
    // Another button, near the label's corner, counts as well.
    QTest::mousePress(&label, Qt::RightButton, Qt::NoModifier, QPoint(190, 25));
    QTest::mouseRelease(&label, Qt::RightButton, Qt::NoModifier, QPoint(190, 25));
    EXPECT_EQ(clicked.count(), 2);
    // A double click is a press and then a double-click event, which arrives as a press.
    const QPoint at(10, 10);
    QTest::mousePress(&label, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(&label, Qt::LeftButton, Qt::NoModifier, at);
    QMouseEvent dclick(QEvent::MouseButtonDblClick, at, label.mapToGlobal(at), Qt::LeftButton,
                       Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&label, &dclick);
    QTest::mouseRelease(&label, Qt::LeftButton, Qt::NoModifier, at);
    // Two from before, one for the plain press and one for the double-click event make four;
    // releases add nothing.
    EXPECT_EQ(clicked.count(), 4);
    EXPECT_EQ(activated.count(), 0);
}
