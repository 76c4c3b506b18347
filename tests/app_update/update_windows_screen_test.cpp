// The two update windows with a 150-character version on a real X server's 1280 x 800 screen:
// their geometry, a screenshot of the screen in the build folder, and a click through the X
// server on each window's buttons.
#include "app/update/update_dialog.h"
#include "app/update/update_notification.h"
#include "common/event_loop.h"
#include "common/modal.h"
#include "update_window_fixture.h"
#include "window_fit.h"

#include "app/preferences/settings.h"
#include "app/widgets/screen_area.h"
#include "app/widgets/screen_keeper.h"

#include <QGuiApplication>
#include <QLabel>
#include <QNetworkProxy>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <algorithm>
#include <cstdlib>

namespace {

const QString version = QStringLiteral("2.0.0-beta.") + QString(139, QLatin1Char('7'));
const QByteArray reply = "UPDATES YES URL https://example.org/dl VERSION " + version.toUtf8() + "\n";

// Saves the whole screen as shown by the X server.
bool screenshot(const QString &name)
{
    QCoreApplication::processEvents();
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    return !shot.isNull() && shot.save(QStringLiteral(OMBRELIX_SCREENSHOT_DIR "/") + name);
}

// A left click in the middle of a widget, sent as a mouse would through the X server.
bool clickThroughX(const QWidget *widget)
{
    const QPoint centre = widget->mapToGlobal(widget->rect().center());
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(centre.x()),
                              QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")}) == 0;
}

class UpdateWindowsOnScreen : public UpdateWindowTest
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is not installed";
        UpdateWindowTest::SetUp();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), screen);
    }

    // The window fits, the screenshot is saved, and the X server's click on the button ends it.
    template <typename D>
    void look(D *d, const QString &shot, QPushButton *button)
    {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
        QCoreApplication::processEvents();
        const QStringList problems = fitProblems(d, screen) + fitProblems(d, availableArea());
        EXPECT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();
        EXPECT_TRUE(d->messageLabel->text().contains(QChar(0x2026))) << d->messageLabel->text().toStdString();
        EXPECT_TRUE(screenshot(shot));
        EXPECT_TRUE(clickThroughX(button));
    }

    static QRect availableArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    const QRect screen{0, 0, 1280, 800};
};

} // namespace

TEST_F(UpdateWindowsOnScreen, ManualDialogWithALongVersion)
{
    nextRound(LocalHttpServer::Answer, 200, reply);
    ModalAnswer<OMBR_UpdateDialog> answer([&](OMBR_UpdateDialog *d) {
        ASSERT_TRUE(processEventsUntil([&] { return d->state() == OMBR_UpdateDialog::NewVersion; }));
        look(d, QStringLiteral("update_dialog_long_version.png"), d->skipButton);
    });
    window->manualUpdateCheck();
    ASSERT_TRUE(answer.answered());
    // "Skip" took the click: the check is recorded, nothing opened.
    EXPECT_TRUE(stored("LastUpdateCheck"));
    EXPECT_TRUE(urls.opened.isEmpty());
}

TEST_F(UpdateWindowsOnScreen, NoticeWithALongVersion)
{
    nextRound(LocalHttpServer::Answer, 200, reply);
    ModalAnswer<OMBR_UpdateNotification> answer([&](OMBR_UpdateNotification *n) {
        look(n, QStringLiteral("update_notice_long_version.png"), n->downloadButton);
    });
    window->backgroundCheckUpdates();
    ASSERT_TRUE(processEventsUntil([&] { return answer.answered() && window->updater->pendingReply(0) == nullptr; }));
    // "Open download page" took the click.
    EXPECT_EQ(urls.opened, QList<QUrl>{QUrl("https://example.org/dl")});
}


// Where the program puts the manual check's dialog, as the X server (and the window manager, where
// one runs) has it: centred over the main window, inside the screen's work area, while it waits
// and with each answer, also one that comes while the window manager still takes the dialog in and
// widens it, at a small and a large font.
TEST_F(UpdateWindowsOnScreen, TheDialogStandsCentredOverTheWindow)
{
    UpdateOutcome serverError;
    serverError.kind = UpdateOutcome::HttpError;
    serverError.httpStatus = 500;
    const QByteArray longName = "UPDATES YES URL https://example.org/dl VERSION " + QByteArray(50, 'v') + "\n";
    struct Case
    {
        const char *name;
        LocalHttpServer::Mode mode;
        int status;
        QByteArray body;
        bool refused;
        OMBR_UpdateDialog::State state;
    };
    const Case cases[] = {
        {"waiting", LocalHttpServer::Hold, 0, "", false, OMBR_UpdateDialog::Checking},
        {"HTTP 500", LocalHttpServer::Answer, 500, "", false, OMBR_UpdateDialog::Failed},
        {"not reached", LocalHttpServer::Answer, 200, "", true, OMBR_UpdateDialog::Failed},
        {"new version of a long name", LocalHttpServer::Answer, 200, longName, false, OMBR_UpdateDialog::NewVersion},
        {"up to date", LocalHttpServer::Answer, 200, "UPDATES NO\n", false, OMBR_UpdateDialog::UpToDate},
    };
    for (const int points : {12, 18}) {
        SCOPED_TRACE(testing::Message() << points << " pt");
        window.reset();
        OMBR_Settings().setValue("StandardFontSize", points);
        window = std::make_unique<OMBR_MainWindow>();
        window->updater->setProxy(QNetworkProxy::NoProxy);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(processEventsUntil([&] { return OMBR_ScreenKeeper::settled(window.get()); }, 10000));
        QCoreApplication::processEvents();
        int waitingWidth = 0, widestAnswer = 0;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            nextRound(c.mode, c.status, c.body);
            qputenv("OMBRELIX_UPDATE_SERVER", (c.refused ? LocalHttpServer::refusingBase() : server.base()).toUtf8());
            QRect placed, wanted;
            ModalAnswer<OMBR_UpdateDialog> answer([&](OMBR_UpdateDialog *d) {
                EXPECT_TRUE(processEventsUntil([&] {
                    return d->state() == c.state && OMBR_ScreenKeeper::settled(d);
                }, 15000));
                QCoreApplication::processEvents();
                placed = d->windowHandle()->frameGeometry();
                // Centred over the main window's frame, moved no further than the work area needs.
                const QPoint centre = window->windowHandle()->frameGeometry().center();
                wanted = keptInside(QRect(centre - QPoint(placed.width() / 2, placed.height() / 2), placed.size()),
                                    availableArea());
                // Cancel ends the held request too.
                QTest::mousePress(c.state == OMBR_UpdateDialog::Checking     ? d->cancelButton
                                  : c.state == OMBR_UpdateDialog::NewVersion ? d->skipButton
                                                                             : d->okButton,
                                  Qt::LeftButton);
            }, 20000);
            window->manualUpdateCheck();
            ASSERT_TRUE(answer.answered());
            if (c.state == OMBR_UpdateDialog::Checking)
                waitingWidth = placed.width();
            else
                widestAnswer = std::max(widestAnswer, placed.width());
            EXPECT_LE(std::abs(placed.center().x() - wanted.center().x()), 1)
                << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height() << " over "
                << window->frameGeometry().x() << "+" << window->frameGeometry().width();
            EXPECT_LE(std::abs(placed.center().y() - wanted.center().y()), 1) << placed.y() << " " << placed.height();
        }
        // The long name made the dialog wider than it waited.
        EXPECT_GT(widestAnswer, waitingWidth);
    }
}
