/*
 * Checks the splash dialog at three levels: the pure size and position functions with fixed
 * numbers, a built dialog against the same arithmetic done on live font and screen metrics, and
 * the dialog's reaction to keys, clicks and an environment variable. The dialog serves as splash
 * screen while its OK button is hidden and as About box once the button is shown, so the order of
 * steps in the key test matters. The message counter and the website variable are process-wide,
 * and the tests that change them put them back afterwards.
 */
#include "app/widgets/label_click.h"
#include "app/widgets/splash.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Shared with the message handler, which is a plain function and cannot capture a local; set to
// zero before each key whose messages are counted.
int keyCaughtLines = 0;

void countKeyCaught(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    // The whole message must match. While this handler is installed, other messages are dropped
    // and not printed.
    if (msg == QLatin1String("Key caught"))
        ++keyCaughtLines;
}

} // namespace

TEST(Splash, SizeAndPlaceRules)
{
    // The width is ws raised to at least 520, then cut to two thirds of the screen width; the
    // height is 12 lines plus 260. So 1400 on a 1920 screen gives 1280, and 12 * 19 + 260 = 488.
    // The cut comes last, which is why a 600 screen gives 400, below the minimum.
    struct SizeCase { int ws, line, screen; QSize size; };
    const SizeCase sizes[] = {
        {430, 19, 1920, {520, 488}}, {700, 19, 1920, {700, 488}}, {1400, 19, 1920, {1280, 488}},
        {430, 19, 600, {400, 488}}, {1400, 10, 600, {400, 380}},
        {700, 19, 0, {700, 488}}, // no screen: no upper bound
    };
    for (const SizeCase &c : sizes)
        EXPECT_EQ(splashSize(c.ws, c.line, c.screen), c.size) << c.ws << " " << c.screen;

    QPoint pos;
    ASSERT_TRUE(splashPosition(QSize(520, 488), QRect(0, 0, 1920, 1080), &pos));
    EXPECT_EQ(pos, QPoint(700, 296));
    // Odd remainders round down: 1399 / 2 gives 699 and 591 / 2 gives 295.
    ASSERT_TRUE(splashPosition(QSize(521, 489), QRect(0, 0, 1920, 1080), &pos));
    EXPECT_EQ(pos, QPoint(699, 295));
    // A size equal to the screen's in either direction already counts as not fitting, and so does
    // an empty screen.
    EXPECT_FALSE(splashPosition(QSize(520, 1080), QRect(0, 0, 1920, 1080), &pos));
    EXPECT_FALSE(splashPosition(QSize(1920, 400), QRect(0, 0, 1920, 1080), &pos));
    EXPECT_FALSE(splashPosition(QSize(520, 488), QRect(), &pos));
}

TEST(Splash, BuiltFromTheFontActuallyUsed)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect sr = screen->geometry();
    for (int fontSize : {12, 10}) {
        OMBR_splash s(fontSize);
        // Measured with the same font request as the dialog, so the expected size holds even where
        // Tahoma is missing and another font is substituted.
        const QFontMetrics fm(QFont(QStringLiteral("Tahoma"), fontSize, 75, false));
        const int ws = fm.horizontalAdvance(splashSampleLine()) + 40;
        const QSize expected(std::min(std::max(ws, 520), 2 * sr.width() / 3), 12 * fm.height() + 260);
        EXPECT_EQ(s.size(), expected);
        EXPECT_EQ(s.minimumSize(), expected);
        EXPECT_EQ(s.maximumSize(), expected);
        // On a screen too small for the dialog no centred position exists, so none is expected.
        if (expected.width() < sr.width() && expected.height() < sr.height()) {
            EXPECT_EQ(s.pos(), QPoint((sr.width() - expected.width()) / 2, (sr.height() - expected.height()) / 2));
        }
        EXPECT_EQ(s.windowFlags() & Qt::WindowType_Mask, Qt::SplashScreen);
        EXPECT_FALSE(s.isVisible());
        // isVisible() would be false for any child of an unshown dialog; isVisibleTo() tells
        // whether the button itself is hidden.
        EXPECT_FALSE(s.okButton->isVisibleTo(&s));

        const int small = fontSize == 12 ? 11 : 9;
        EXPECT_TRUE(s.eulaLabel->text().contains(QStringLiteral("font-size: %1pt;").arg(small)));
        EXPECT_TRUE(s.eulaLabel->text().contains(QStringLiteral("Licensing information")));
        EXPECT_TRUE(s.versionLabel->text().contains(QStringLiteral("font-size:%1pt;").arg(small)));
        EXPECT_TRUE(s.linkLabel->text().contains(QStringLiteral("font-size: %1pt;").arg(fontSize)));
        EXPECT_TRUE(s.titleLabel->text().contains(QStringLiteral("Ombrelix<sup>&beta;</sup>")));
    }
    if (QSysInfo::buildCpuArchitecture() == QLatin1String("x86_64")) {
        EXPECT_EQ(versionText(), QStringLiteral("Version 0.17.0 Beta Build 33 (x64)"));
    }
    OMBR_splash s(12);
    EXPECT_TRUE(s.versionLabel->text().contains(versionText()));
    // The logo is drawn from the program's resources.
    const QImage logo(QStringLiteral(":/logo/2to1_256_about.png"));
    // A null image has size 0 x 0, which would let the label comparisons below pass without a
    // logo.
    ASSERT_FALSE(logo.isNull());
    EXPECT_EQ(logo.width(), 256);
    EXPECT_GE(s.logoLabel->sizeHint().width(), logo.width());
    EXPECT_GE(s.logoLabel->sizeHint().height(), logo.height());
}

TEST(Splash, KeysOkButtonAndLicenceLink)
{
    OMBR_splash s(12);
    QSignalSpy eula(&s, &OMBR_splash::EULA_Clicked);
    s.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&s));

    // As the splash screen (OK hidden) Return does nothing.
    QTest::keyClick(&s, Qt::Key_Return);
    EXPECT_TRUE(s.isVisible());
    // The press alone must emit the signal; no release is sent.
    QTest::mousePress(s.eulaLabel, Qt::LeftButton);
    EXPECT_EQ(eula.count(), 1);

    // As the About box, Escape closes with result 1 and logs twice; another key logs once.
    s.setModal(true);
    s.okButton->setVisible(true);
    const QtMessageHandler old = qInstallMessageHandler(countKeyCaught);
    keyCaughtLines = 0;
    QTest::keyClick(&s, Qt::Key_A);
    EXPECT_EQ(keyCaughtLines, 1);
    EXPECT_TRUE(s.isVisible());
    keyCaughtLines = 0;
    QTest::keyClick(&s, Qt::Key_Escape);
    // Restored before the checks, so that their own output is not swallowed.
    qInstallMessageHandler(old);
    EXPECT_EQ(keyCaughtLines, 2);
    EXPECT_FALSE(s.isVisible());
    EXPECT_EQ(s.result(), 1);

    for (Qt::Key key : {Qt::Key_Enter, Qt::Key_Return}) {
        // The previous close left the result at 1, and show() does not reset it; without this the
        // check below would pass whatever the key did.
        s.setResult(0);
        s.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&s));
        QTest::keyClick(&s, key);
        EXPECT_FALSE(s.isVisible()) << key;
        EXPECT_EQ(s.result(), 1) << key;
    }
    s.show();
    s.okButton->click();
    EXPECT_FALSE(s.isVisible());
    EXPECT_EQ(s.result(), 1);
}

TEST(Splash, ProductLinkFollowsTheConfiguredSite)
{
    const QByteArray old = qgetenv("OMBRELIX_WEBSITE");
    qputenv("OMBRELIX_WEBSITE", "www.example.org");
    {
        // Built after the variable is set, as the link text is already in place once the
        // constructor returns.
        OMBR_splash s(12);
        const QString html = s.linkLabel->text();
        EXPECT_TRUE(html.contains(QStringLiteral(
            "href=\"https://www.example.org/Ombrelix?utm_source=program&amp;utm_medium=splash&amp;utm_campaign=Ombrelix\"")))
            << html.toStdString();
        EXPECT_TRUE(html.contains(QStringLiteral(">www.example.org/Ombrelix</a>"))) << html.toStdString();
        EXPECT_TRUE(s.linkLabel->openExternalLinks());
    }
    // A site address that would break out of the link is refused, not written into the page.
    qputenv("OMBRELIX_WEBSITE", "javascript:alert(1)");
    {
        OMBR_splash s(12);
        EXPECT_FALSE(s.linkLabel->text().contains(QStringLiteral("<a ")));
        EXPECT_TRUE(s.linkLabel->text().contains(QStringLiteral("Korvel LLC")));
    }
    qputenv("OMBRELIX_WEBSITE", old);
}
