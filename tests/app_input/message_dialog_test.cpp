#include "app/widgets/message_dialog.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

TEST(MessageDialog, BuiltWithTheMessageTwiceAndAFixedWidth)
{
    OMBR_MessageDialog d(QStringLiteral("Fetching files from subfolder(s)"), QStringLiteral("Scanning folders"));
    const int w = 40 * QFontMetrics(d.font()).horizontalAdvance(QStringLiteral("W"));
    EXPECT_EQ(d.minimumWidth(), w);
    EXPECT_EQ(d.maximumWidth(), w);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Fetching files from subfolder(s)"));
    EXPECT_EQ(d.messageLabel->text(), QStringLiteral("Scanning folders"));
    EXPECT_EQ(d.pathLabel->text(), QStringLiteral("Scanning folders"));
    EXPECT_EQ(d.cancelButton->text(), QStringLiteral("Cancel"));
    EXPECT_FALSE(d.cancelled);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    EXPECT_GT(d.cancelButton->geometry().left(), d.width() / 2);
    EXPECT_GT(d.cancelButton->geometry().top(), d.pathLabel->geometry().bottom());
}

// Every way out of the dialog raises the flag the scan stops on: the button going down, Escape
// and the window's close button.
TEST(MessageDialog, CancelEscapeAndCloseAllCancel)
{
    const std::function<void(OMBR_MessageDialog &)> ways[] = {
        // The button going down is enough; no release follows.
        [](OMBR_MessageDialog &d) { QTest::mousePress(d.cancelButton, Qt::LeftButton); },
        [](OMBR_MessageDialog &d) { QTest::keyClick(&d, Qt::Key_Escape); },
        [](OMBR_MessageDialog &d) { d.close(); },
    };
    for (const auto &way : ways) {
        OMBR_MessageDialog d(QStringLiteral("t"), QStringLiteral("m"));
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        EXPECT_FALSE(d.cancelled);
        way(d);
        EXPECT_TRUE(d.cancelled);
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(d.result(), int(QDialog::Rejected));
    }
    // Hidden by its owner, it is not cancelled.
    OMBR_MessageDialog d(QStringLiteral("t"), QStringLiteral("m"));
    d.show();
    d.hide();
    EXPECT_FALSE(d.cancelled);
}
