/*
 * Runs the window's update checks against an HTTP server inside the test process and looks at what
 * the user is told, which page is opened and whether LastUpdateCheck is stored. A background check
 * has tag 0 and ends in a notification; a manual one has tag 1 and blocks in its dialog. A round
 * sets the server's answer, arms a ModalAnswer, starts the check and then waits for pendingReply()
 * of the tag to become null. Server and client share one event loop, so a request moves on only
 * while events are processed. The last tests hand answers straight to the dialog and check its
 * size and place.
 */
#include "app/analysis/analyze_window.h"
#include "app/update/update_dialog.h"
#include "app/update/update_notification.h"
#include "common/modal.h"
#include "common/event_loop.h"
#include "platform/desktop/os_description.h"
#include <QRegularExpression>
#include "update_window_fixture.h"
#include "window_fit.h"

#include "app/widgets/screen_area.h"
#include "app/widgets/screen_keeper.h"

#include <QLabel>
#include <QSet>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <cstdlib>

namespace {

// Both replies name the same page, so a CR left on the end of the value would show up as a
// different address.
const QByteArray newVersion = "UPDATES YES URL https://example.org/download VERSION 2.0\n";
// URL last: its value ends the line, where the CR stands.
const QByteArray newVersionCrLf = "UPDATES YES VERSION 2.0 URL https://example.org/download\r\n";

// What the simulated user does with a window; a test maps each value to a button of the dialog at
// hand.
enum class Press { Download, Skip, Ok, Cancel, Escape };

// Serves both the notification and the manual check's dialog. Escape goes to the dialog itself and
// leaves the button unused, so a hidden one may be passed with it.
template <typename D>
void press(D *dialog, QPushButton *button, Press how)
{
    if (how == Press::Escape)
        QTest::keyClick(dialog, Qt::Key_Escape);
    else
        QTest::mousePress(button, Qt::LeftButton);
}

} // namespace

using UpdateWindow = UpdateWindowTest;

TEST_F(UpdateWindow, RequestPathAndQuery)
{
    server.answer(200, "");
    window->backgroundCheckUpdates();
    // The server records the target before it answers, so this does not wait for the reply to be
    // handled.
    ASSERT_TRUE(processEventsUntil([&] { return server.targets.size() == 1; }));
    const QString target = QString::fromLatin1(server.targets.at(0));
    // The pattern is anchored at both ends, so an added, missing or reordered parameter fails.
    EXPECT_TRUE(QRegularExpression("^/ombrelixupdates\\.php\\?version=69632&platform=linux&arch=x64"
                                   "&ver=[0-9.]*\\.x64&mode=manual$").match(target).hasMatch())
        << target.toStdString();
    // "ver" is the platform layer's description of this machine.
    EXPECT_TRUE(target.contains("&ver=" + osDescription() + "&")) << target.toStdString();
}

TEST_F(UpdateWindow, BackgroundReplies)
{
    // Where no notice is expected, "press" is not used. The 404 row carries the body of a new
    // version, so a notice there would mean that the body of an error was read. The ftp row does
    // show a notice, but its download button must open nothing, and the check still counts as
    // done.
    struct Case
    {
        const char *name;
        LocalHttpServer::Mode mode;
        int status;
        QByteArray body;
        Press press;
        bool notice;
        const char *opened;  // "" when nothing is opened
        bool recorded;
    };
    const Case cases[] = {
        {"download", LocalHttpServer::Answer, 200, newVersion, Press::Download, true, "https://example.org/download", true},
        {"download, CR LF", LocalHttpServer::Answer, 200, newVersionCrLf, Press::Download, true,
         "https://example.org/download", true},
        {"skip", LocalHttpServer::Answer, 200, newVersion, Press::Skip, true, "", true},
        {"escape", LocalHttpServer::Answer, 200, newVersion, Press::Escape, true, "", true},
        {"ftp page", LocalHttpServer::Answer, 200, "UPDATES YES URL ftp://example.org/x", Press::Download, true, "", true},
        {"up to date", LocalHttpServer::Answer, 200, "UPDATES NO\n", Press::Ok, false, "", true},
        {"404", LocalHttpServer::Answer, 404, newVersion, Press::Ok, false, "", false},
        {"closed connection", LocalHttpServer::CloseWithoutAnswer, 0, "", Press::Ok, false, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The checks below expect one request and this round's own stored time, so a round has to
        // start without those of the one before.
        nextRound(c.mode, c.status, c.body);

        bool noticeShown = false;
        // Starts at the failing value, so a callback that never ran cannot satisfy the check.
        bool recordedWhileOpen = true;
        // The last argument is how long to wait for a notice. Where none is expected it is 300 ms,
        // which the 350 ms of event processing below outlast.
        ModalAnswer<OMBR_UpdateNotification> answer([&](OMBR_UpdateNotification *n) {
            noticeShown = true;
            EXPECT_TRUE(n->messageLabel->text().contains("<b>")) << n->messageLabel->text().toStdString();
            recordedWhileOpen = stored("LastUpdateCheck");
            // A background check while the notice is open sends nothing.
            window->backgroundCheckUpdates();
            // Anything but Download picks the skip button, which covers Escape too, since press()
            // ignores the button then.
            press(n, c.press == Press::Download ? n->downloadButton : n->skipButton, c.press);
        }, c.notice ? 5000 : 300);
        window->backgroundCheckUpdates();
        // The reply is no longer pending once it is handled, but the notice can come later, so it
        // is waited for separately.
        ASSERT_TRUE(processEventsUntil([&] { return window->updater->pendingReply(0) == nullptr; }));
        if (c.notice)
            processEventsUntil([&] { return noticeShown; }, 3000);
        else
            processEventsFor(350);  // until the answer has given up
        EXPECT_EQ(noticeShown, c.notice);
        if (c.notice) {
            EXPECT_FALSE(recordedWhileOpen);
        }
        // Qt itself sends a GET again once when the connection closed without an answer.
        if (c.mode != LocalHttpServer::CloseWithoutAnswer) {
            EXPECT_EQ(server.targets.size(), 1);
        }
        EXPECT_EQ(stored("LastUpdateCheck"), c.recorded);
        if (c.recorded) {
            EXPECT_EQ(lastCheck(), now);
        }
        // An empty string ends at its first character, so the condition is false and the expected
        // list is empty.
        const QList<QUrl> expected = *c.opened ? QList<QUrl>{QUrl(c.opened)} : QList<QUrl>{};
        EXPECT_EQ(urls.opened, expected);
    }
}

// The notice of a background check waits while the (modal) analysis window is open, and comes
// once that window closes; meanwhile no further check is sent.
TEST_F(UpdateWindow, BackgroundNoticeWaitsForTheAnalysisWindow)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    nextRound(LocalHttpServer::Answer, 200, newVersion);
    window->analyzeWindow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->analyzeWindow));

    bool noticeShown = false;
    bool analysisOpenUnderNotice = true;
    // Waits up to 30 s, because the notice is held back for as long as the analysis window stays
    // open.
    ModalAnswer<OMBR_UpdateNotification> answer([&](OMBR_UpdateNotification *n) {
        noticeShown = true;
        analysisOpenUnderNotice = window->analyzeWindow->isVisible();
        QTest::mousePress(n->downloadButton, Qt::LeftButton);
    }, 30000);
    window->backgroundCheckUpdates();
    // The answer has been handled once the request is no longer pending.
    ASSERT_TRUE(processEventsUntil([&] { return window->updater->pendingReply(0) == nullptr; }));
    // One more turn of the loop gives a notice that was wrongly queued the chance to appear before
    // the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(noticeShown);
    EXPECT_FALSE(stored("LastUpdateCheck"));
    // A check that was sent would be pending as soon as the call returns, as no reply can arrive
    // without the event loop.
    window->backgroundCheckUpdates();
    EXPECT_EQ(window->updater->pendingReply(0), nullptr);

    QTest::mouseClick(window->analyzeWindow->closeButton, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return noticeShown; }));
    EXPECT_FALSE(analysisOpenUnderNotice);
    // The time is stored only after the notice is closed, so seeing the notice is not enough to
    // wait for.
    ASSERT_TRUE(processEventsUntil([&] { return stored("LastUpdateCheck"); }));
    EXPECT_EQ(server.targets.size(), 1);
    EXPECT_EQ(urls.opened, QList<QUrl>{QUrl("https://example.org/download")});
}

TEST_F(UpdateWindow, ManualCheck)
{
    // State is what the dialog must show before the button is pressed. For an up-to-date answer OK
    // records the check but Escape does not, whereas Escape on a new version's background notice
    // does.
    struct Case
    {
        const char *name;
        LocalHttpServer::Mode mode;
        int status;
        QByteArray body;
        OMBR_UpdateDialog::State state;
        Press press;
        const char *opened;
        bool recorded;
    };
    const Case cases[] = {
        {"download", LocalHttpServer::Answer, 200, newVersion, OMBR_UpdateDialog::NewVersion, Press::Download,
         "https://example.org/download", true},
        {"download, CR LF", LocalHttpServer::Answer, 200, newVersionCrLf, OMBR_UpdateDialog::NewVersion,
         Press::Download, "https://example.org/download", true},
        {"skip", LocalHttpServer::Answer, 200, newVersion, OMBR_UpdateDialog::NewVersion, Press::Skip, "", true},
        {"one-character page", LocalHttpServer::Answer, 200, "UPDATES YES URL h", OMBR_UpdateDialog::NewVersion,
         Press::Download, "", true},
        {"javascript page", LocalHttpServer::Answer, 200, "UPDATES YES URL javascript:alert(1)",
         OMBR_UpdateDialog::NewVersion, Press::Download, "", true},
        {"up to date", LocalHttpServer::Answer, 200, "", OMBR_UpdateDialog::UpToDate, Press::Ok, "", true},
        {"escape after the answer", LocalHttpServer::Answer, 200, "", OMBR_UpdateDialog::UpToDate, Press::Escape, "", false},
        {"404", LocalHttpServer::Answer, 404, newVersion, OMBR_UpdateDialog::Failed, Press::Ok, "", false},
        {"closed connection", LocalHttpServer::CloseWithoutAnswer, 0, "", OMBR_UpdateDialog::Failed, Press::Ok, "", false},
        {"cancel while the server holds it", LocalHttpServer::Hold, 0, "", OMBR_UpdateDialog::Checking, Press::Cancel, "",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nextRound(c.mode, c.status, c.body);

        OMBR_UpdateDialog::State seen = OMBR_UpdateDialog::Checking;
        ModalAnswer<OMBR_UpdateDialog> answer([&](OMBR_UpdateDialog *d) {
            // The dialog is in the Checking state from the start, so that state proves nothing.
            // The wait is then for the request to reach the server, which makes Cancel act on a
            // request under way.
            const bool reached = processEventsUntil([&] {
                return c.state == OMBR_UpdateDialog::Checking ? server.targets.size() == 1 : d->state() == c.state;
            });
            EXPECT_TRUE(reached);
            seen = d->state();
            // Ok and Escape both end at okButton; for Escape it is only a placeholder.
            QPushButton *button = c.press == Press::Download ? d->downloadButton
                                  : c.press == Press::Skip   ? d->skipButton
                                  : c.press == Press::Cancel ? d->cancelButton
                                                             : d->okButton;
            EXPECT_FALSE(button->isHidden() && c.press != Press::Escape);
            press(d, button, c.press);
        });
        // Blocks until the dialog is closed. The callback above runs inside this call, so the
        // results can be read right after it.
        window->manualUpdateCheck();
        EXPECT_TRUE(answer.answered());
        EXPECT_EQ(seen, c.state);
        if (c.mode != LocalHttpServer::CloseWithoutAnswer) {
            EXPECT_EQ(server.targets.size(), 1);
        }
        // Holds for the cancelled row too: closing the dialog drops the request that the server
        // still keeps open.
        EXPECT_EQ(window->updater->pendingReply(1), nullptr);
        EXPECT_EQ(stored("LastUpdateCheck"), c.recorded);
        const QList<QUrl> expected = *c.opened ? QList<QUrl>{QUrl(c.opened)} : QList<QUrl>{};
        EXPECT_EQ(urls.opened, expected);
    }
}

TEST_F(UpdateWindow, NoServerConfigured)
{
    // The window exists already, so this works only because the address is looked up when a check
    // starts.
    qunsetenv("OMBRELIX_UPDATE_SERVER");
    QString message;
    ModalAnswer<OMBR_UpdateDialog> answer([&](OMBR_UpdateDialog *d) {
        message = d->messageLabel->text();
        QTest::mousePress(d->okButton, Qt::LeftButton);
    });
    window->manualUpdateCheck();
    EXPECT_EQ(message, "No update server is configured.");
    window->backgroundCheckUpdates();
    // With this frequency a scheduled check would be due, so the missing address alone keeps it
    // from being sent.
    window->preferences["UpdatesCheckFrequency"] = 1;
    window->runBgUpdateCheck();
    EXPECT_EQ(window->updater->pendingReply(0), nullptr);
    processEventsFor(100);
    EXPECT_TRUE(server.targets.isEmpty());
    EXPECT_FALSE(stored("LastUpdateCheck"));
}

TEST_F(UpdateWindow, ScheduleWithTheWindowsClock)
{
    // An empty reply counts as up to date, so no notice opens and blocks the loop.
    server.answer(200, "");
    struct Case
    {
        int frequency;
        quint32 lastCheck;
        bool sent;
    };
    const quint32 day = 86400;
    // The interval must be exceeded, not just reached: at frequency 1 a check exactly 86400 s old
    // is still fresh, and one second more makes it due. Frequency 4 stays quiet at 14 days and a
    // second and sends at 15 days and a second. The frequencies 0, 6, -3 and 9 send nothing,
    // although a last check of 0 is as old as can be.
    const Case cases[] = {
        {1, 0, true},          {1, now - day, false},          {1, now - day - 1, true},
        {4, now - 14 * day - 1, false}, {4, now - 15 * day - 1, true}, {5, now - 30 * day, false},
        {0, 0, false},         {6, 0, false},                  {-3, 0, false}, {9, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequency << " " << c.lastCheck);
        server.targets.clear();
        window->preferences["UpdatesCheckFrequency"] = c.frequency;
        // A check that was sent stores a new time, so each row writes its own before the schedule
        // reads it.
        OMBR_Settings().setValue("LastUpdateCheck", c.lastCheck);
        window->runBgUpdateCheck();
        // Read before any event is processed, while a request just sent must still be pending.
        EXPECT_EQ(window->updater->pendingReply(0) != nullptr, c.sent);
        ASSERT_TRUE(processEventsUntil([&] { return window->updater->pendingReply(0) == nullptr; }));
        EXPECT_EQ(server.targets.size(), c.sent ? 1 : 0);
    }
}

TEST_F(UpdateWindow, RepliesAreRoutedByTag)
{
    QSignalSpy manual(window.get(), &OMBR_MainWindow::ev_fgUpdatesDownloaded);
    ModalAnswer<OMBR_UpdateNotification> noNotice([](OMBR_UpdateNotification *n) { n->reject(); }, 200);
    // The tags 4 and -1 belong to neither kind of check. Their replies must be dropped without a
    // notice, a signal or a stored time, although the body announces a new version.
    window->someDownloaded(newVersion, 4, UpdateOutcome());
    window->someDownloaded(newVersion, -1, UpdateOutcome());
    // Outlasts the 200 ms for which noNotice waits.
    processEventsFor(300);
    EXPECT_FALSE(noNotice.answered());
    EXPECT_EQ(manual.count(), 0);
    EXPECT_FALSE(stored("LastUpdateCheck"));

    UpdateOutcome notFound;
    notFound.kind = UpdateOutcome::HttpError;
    notFound.httpStatus = 404;
    // Tag 1 goes out through the signal even when it failed, with the outcome unchanged, so the
    // dialog can tell what went wrong.
    window->someDownloaded(QByteArray(), 1, notFound);
    ASSERT_EQ(manual.count(), 1);
    EXPECT_EQ(manual.at(0).at(0).toByteArray(), QByteArray());
    EXPECT_EQ(manual.at(0).at(1).value<UpdateOutcome>().httpStatus, 404);
}

TEST_F(UpdateWindow, FailedBackgroundChecksBackOff)
{
    const quint32 hour = 3600;
    const quint32 tick = 66;
    // After the first failure the next try waits 1 h, then 2 h, then 4 h; after the fourth, none.
    const QList<quint32> waits{1 * hour, 2 * hour, 4 * hour};
    struct Case
    {
        const char *name;
        bool refused;
    };
    const Case cases[] = {{"HTTP 500", false}, {"server down", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nextRound(LocalHttpServer::Answer, 500, "error page");
        if (c.refused)
            qputenv("OMBRELIX_UPDATE_SERVER", LocalHttpServer::refusingBase().toUtf8());
        // The failures of the round before would otherwise lengthen this round's first wait.
        window->updateBackoff = UpdateBackoff();
        window->preferences["UpdatesCheckFrequency"] = 1;
        quint32 t = now;
        // The window reads t by reference, so advancing t in the loop is all that makes time pass.
        window->updateClock = [&t] { return t; };

        // The time line's ticks, every 66 s, each request answered before the next tick, until a
        // day past the fourth try: far beyond a further wait that doubles again.
        QList<quint32> sent;
        // The step also runs after "continue", so time goes on when nothing is sent. The limit of
        // 10 ends the loop if the tries do not stop after the fourth.
        for (; sent.size() < 10 && (sent.size() < 4 || t < sent.last() + 24 * hour); t += tick) {
            window->runBgUpdateCheck();
            if (window->updater->pendingReply(0) == nullptr)
                continue;
            sent << t;
            ASSERT_TRUE(processEventsUntil([&] { return window->updater->pendingReply(0) == nullptr; }));
        }
        ASSERT_EQ(sent.size(), 4);
        EXPECT_EQ(sent.at(0), now);
        // Tries fall on ticks, so a wait is rounded up to the next one: 3600 s is reached at the
        // 55th tick, 55 * 66 = 3630 s, which lies between 3600 and 3666.
        for (int i = 1; i < sent.size(); ++i) {
            // The first tick at or after the wait.
            EXPECT_GE(sent.at(i) - sent.at(i - 1), waits.at(i - 1)) << "try " << i + 1;
            EXPECT_LT(sent.at(i) - sent.at(i - 1), waits.at(i - 1) + tick) << "try " << i + 1;
        }
        // Refused connections do not reach this server, so its list can be compared only in the
        // other round.
        if (!c.refused) {
            EXPECT_EQ(server.targets.size(), sent.size());
        }
        EXPECT_FALSE(stored("LastUpdateCheck"));
        // The refused round pointed the variable at a dead port; it is set back for what follows.
        qputenv("OMBRELIX_UPDATE_SERVER", server.base().toUtf8());
    }
}

TEST_F(UpdateWindow, ManualCheckFailuresSayWhatHappened)
{
    struct Case
    {
        const char *name;
        LocalHttpServer::Mode mode;
        int status;
        bool refused;
    };
    // The order matters: the messages are compared by index below.
    const Case cases[] = {
        {"404", LocalHttpServer::Answer, 404, false},
        {"500", LocalHttpServer::Answer, 500, false},
        {"connection refused", LocalHttpServer::Answer, 200, true},
        {"time-out", LocalHttpServer::Hold, 0, false},
        {"closed without an answer", LocalHttpServer::CloseWithoutAnswer, 0, false},
    };
    QStringList messages;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nextRound(c.mode, c.status, "error page");
        // Set in every round, which also undoes the refusing address of the row before.
        qputenv("OMBRELIX_UPDATE_SERVER", (c.refused ? LocalHttpServer::refusingBase() : server.base()).toUtf8());
        // A short time-out only where the server holds the request: the others must not run into it.
        window->updater->setTimeout(c.mode == LocalHttpServer::Hold ? 500 : 30000);
        QString message;
        ModalAnswer<OMBR_UpdateDialog> answer([&](OMBR_UpdateDialog *d) {
            EXPECT_TRUE(processEventsUntil([&] { return d->state() == OMBR_UpdateDialog::Failed; }));
            message = d->messageLabel->text();
            EXPECT_FALSE(d->okButton->isHidden());
            QTest::mousePress(d->okButton, Qt::LeftButton);
        });
        window->manualUpdateCheck();
        EXPECT_TRUE(answer.answered());
        messages << message;
        EXPECT_FALSE(stored("LastUpdateCheck"));
    }
    EXPECT_EQ(messages.at(0), "The update server answered with an error (HTTP status 404).");
    EXPECT_EQ(messages.at(1), "The update server answered with an error (HTTP status 500).");
    EXPECT_EQ(messages.at(2), "The update server could not be reached.");
    EXPECT_EQ(messages.at(3), "The update server did not answer in time.");
    // Each failure has its own text.
    EXPECT_EQ(QSet<QString>(messages.begin(), messages.end()).size(), messages.size()) << messages.join(" | ").toStdString();
}

// A compressed answer, whether the server holds the rest of it or sends it whole, is a failed
// check: never read as the reply's text, which would make it "up to date".
TEST_F(UpdateWindow, CompressedAnswerIsAFailedCheck)
{
    // Not a valid gzip stream either: nothing may try to read it.
    const QByteArray encoded = QByteArray("\x1f\x8b\x08\x00") + QByteArray(4096, 'z');
    for (bool hold : {true, false}) {
        SCOPED_TRACE(hold ? "held after its head" : "sent whole");
        nextRound(LocalHttpServer::Answer, 200, "");
        // The held answer stops after its first bytes, so the check can end only if the encoding
        // is judged from the head. The other form sends the encoded body whatever the request
        // accepts, and its plain text would read as "up to date".
        if (hold)
            server.answerEncodedAndHold(encoded, "gzip");
        else
            server.answerEncoded("UPDATES NO\n", encoded, "gzip", false);
        // Far longer than the 30 s waited for the dialog, so a failure seen there cannot be the
        // time-out.
        window->updater->setTimeout(120000);
        OMBR_UpdateDialog::State seen = OMBR_UpdateDialog::Checking;
        QString message;
        ModalAnswer<OMBR_UpdateDialog> answer([&](OMBR_UpdateDialog *d) {
            EXPECT_TRUE(processEventsUntil([&] { return d->state() != OMBR_UpdateDialog::Checking; }, 30000));
            seen = d->state();
            message = d->messageLabel->text();
            QTest::mousePress(d->okButton, Qt::LeftButton);
        });
        window->manualUpdateCheck();
        EXPECT_TRUE(answer.answered());
        EXPECT_EQ(seen, OMBR_UpdateDialog::Failed);
        EXPECT_EQ(message.toStdString(), "The connection to the update server failed.");
        EXPECT_FALSE(stored("LastUpdateCheck"));
        // The request must be given up by the client, since in the held round the server does not
        // close the connection.
        EXPECT_EQ(window->updater->pendingReply(1), nullptr);
    }
}

TEST_F(UpdateWindow, LongVersionKeepsBothWindowsOnTheScreen)
{
    // The prefix has 11 characters and 139 sevens follow, which makes 150. Without spaces the name
    // offers no place to wrap.
    const QString version = QStringLiteral("2.0.0-beta.") + QString(139, QLatin1Char('7'));
    ASSERT_EQ(version.size(), 150);
    const QRect screen(0, 0, 1280, 800);
    QStringList manualProblems, noticeProblems;
    QString manualText, noticeText;

    nextRound(LocalHttpServer::Answer, 200, "UPDATES YES URL https://example.org/dl VERSION " + version.toUtf8() + "\n");
    ModalAnswer<OMBR_UpdateDialog> manual([&](OMBR_UpdateDialog *d) {
        EXPECT_TRUE(processEventsUntil([&] { return d->state() == OMBR_UpdateDialog::NewVersion; }));
        QCoreApplication::processEvents();
        manualText = d->messageLabel->text();
        // Measured twice: against a fixed 1280 x 800 area, whatever screen the test runs on, and
        // against the area really available to the dialog.
        manualProblems = fitProblems(d, screen) + fitProblems(d, availableScreenArea(d));
        QTest::mousePress(d->skipButton, Qt::LeftButton);
    });
    window->manualUpdateCheck();
    ASSERT_TRUE(manual.answered());

    nextRound(LocalHttpServer::Answer, 200, "UPDATES YES URL https://example.org/dl VERSION " + version.toUtf8() + "\n");
    ModalAnswer<OMBR_UpdateNotification> notice([&](OMBR_UpdateNotification *n) {
        // Lets pending layout and resize events take effect before the notice is measured.
        QCoreApplication::processEvents();
        noticeText = n->messageLabel->text();
        noticeProblems = fitProblems(n, screen) + fitProblems(n, availableScreenArea(n));
        QTest::mousePress(n->skipButton, Qt::LeftButton);
    });
    window->backgroundCheckUpdates();
    // The callback finishes while the notice is still closing, so both conditions are waited for.
    ASSERT_TRUE(processEventsUntil([&] { return notice.answered() && window->updater->pendingReply(0) == nullptr; }));

    EXPECT_TRUE(manualProblems.isEmpty()) << manualProblems.join("; ").toStdString();
    EXPECT_TRUE(noticeProblems.isEmpty()) << noticeProblems.join("; ").toStdString();
    // The version is shortened in the middle: its start and its end are still shown.
    for (const QString &text : {manualText, noticeText}) {
        EXPECT_TRUE(text.contains("2.0.0-beta.")) << text.toStdString();
        // The character is the ellipsis that stands for the part cut out.
        EXPECT_TRUE(text.contains(QChar(0x2026))) << text.toStdString();
        EXPECT_FALSE(text.contains(version)) << text.toStdString();
    }
}

// At a font whose 40 letters are wider than the screen, the answer that widens the manual check's
// dialog to its texts leaves it wholly on the screen, also where the user had moved it partly off.
TEST_F(UpdateWindow, AnAnswerThatWidensTheDialogKeepsItOnTheScreen)
{
    const QRect area = availableScreenArea(window.get());
    window->preferences["StandardFontSize"] = 1;
    // Grows the font one step at a time until 40 letters no longer fit. On an area 1280 wide, a
    // letter of 32 still gives exactly 1280 and the loop goes on; 33 gives 1320 and ends it.
    while (40 * QFontMetrics(QFont(window->font().family(), window->preferences["StandardFontSize"]))
                        .horizontalAdvance(QLatin1Char('w')) <= area.width())
        ++window->preferences["StandardFontSize"];
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    for (const bool movedOff : {false, true}) {
        SCOPED_TRACE(movedOff ? "moved partly off the screen" : "where it opened");
        // The server holds the request, so no real reply can compete with the one handed to the
        // dialog below.
        nextRound(LocalHttpServer::Hold, 0, "");
        QStringList shown, answered;
        ModalAnswer<OMBR_UpdateDialog> answer([&](OMBR_UpdateDialog *d) {
            QCoreApplication::processEvents();
            shown = fitProblems(d, area);
            // Puts the left edge half a dialog's width before the right border, so that about half
            // of the dialog lies outside.
            if (movedOff)
                d->move(area.right() - d->width() / 2, d->y());
            d->downloaded(newVersion, UpdateOutcome());
            QCoreApplication::processEvents();
            // Taken after another turn of the loop, when the resize and any move back have been
            // carried out.
            answered = fitProblems(d, area);
            QTest::mousePress(d->skipButton, Qt::LeftButton);
        });
        window->manualUpdateCheck();
        ASSERT_TRUE(answer.answered());
        EXPECT_TRUE(shown.isEmpty()) << shown.join("; ").toStdString();
        EXPECT_TRUE(answered.isEmpty()) << answered.join("; ").toStdString();
    }
}

// Every answer leaves the manual check's dialog where the program put it, centred over the main
// window (the screen test has an answer that widens it under window managers).
TEST_F(UpdateWindow, EveryAnswerLeavesTheDialogCentredOverTheWindow)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    UpdateOutcome serverError;
    serverError.kind = UpdateOutcome::HttpError;
    serverError.httpStatus = 500;
    UpdateOutcome notReached;
    notReached.kind = UpdateOutcome::NotReached;
    const QByteArray longName = "UPDATES YES URL https://example.org/dl VERSION " + QByteArray(50, 'v') + "\n";
    struct Case
    {
        const char *name;
        QByteArray body;
        UpdateOutcome outcome;
    };
    const Case cases[] = {
        {"HTTP 500", "", serverError},
        {"not reached", "", notReached},
        {"up to date", "UPDATES NO\n", UpdateOutcome()},
        {"new version", newVersion, UpdateOutcome()},
        {"new version of a long name", longName, UpdateOutcome()},
    };
    const QRect area = availableScreenArea(window.get());
    // Frames are compared, since their centre differs from that of the bare contents by the title
    // bar and borders.
    const QPoint middle = window->frameGeometry().center();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nextRound(LocalHttpServer::Hold, 0, "");
        QRect opened, answered;
        ModalAnswer<OMBR_UpdateDialog> answer([&](OMBR_UpdateDialog *d) {
            QCoreApplication::processEvents();
            opened = d->frameGeometry();
            d->downloaded(c.body, c.outcome);
            QCoreApplication::processEvents();
            answered = d->frameGeometry();
            // Escape closes the dialog in each of these states, so the rows need no button of
            // their own.
            QTest::keyClick(d, Qt::Key_Escape);
        });
        window->manualUpdateCheck();
        ASSERT_TRUE(answer.answered());
        EXPECT_TRUE(area.contains(answered));
        // One pixel is allowed because the centre of an even width or height is rounded.
        EXPECT_LE(std::abs(opened.center().x() - middle.x()), 1) << opened.x() << "+" << opened.width();
        EXPECT_LE(std::abs(answered.center().x() - middle.x()), 1)
            << opened.x() << "+" << opened.width() << " -> " << answered.x() << "+" << answered.width();
        // Vertically the dialog is compared with where it opened, not with the window's middle, so
        // this checks only that the answer did not shift it.
        EXPECT_LE(std::abs(answered.center().y() - opened.center().y()), 1);
    }
}

namespace {

// Counts the moves the window system tells a widget of.
class ToldMoves : public QObject
{
public:
    // The object has to live as long as its count is needed: Qt drops an event filter when the
    // filter is destroyed.
    explicit ToldMoves(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Only events from the window system are spontaneous. The Move event that Qt sends itself
        // for a move() is left out, so the count shows that the system has reported back.
        if (event->type() == QEvent::Move && event->spontaneous())
            ++count;
        // The event goes on to the widget, whose own handling is what the test observes.
        return false;
    }
};

} // namespace

// The window manager tells of a place the dialog has left for its answer late, once it has taken
// the dialog in, as it can on a busy machine: the dialog goes back over the window, and a place the
// user gives it afterwards is still kept.
TEST_F(UpdateWindow, APlaceTheDialogLeftToldLateTakesItBackOverTheWindow)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Built here and opened with show(), which does not block, so the test can step through the
    // moves between calls.
    OMBR_UpdateDialog dialog(nullptr, QUrl(QStringLiteral("http://127.0.0.1:9/")), 1, window.get());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Until the keeper has settled, the place could still change, and "before" would not be where
    // the dialog stood.
    ASSERT_TRUE(processEventsUntil([&] { return OMBR_ScreenKeeper::settled(&dialog); }));
    const QPoint before = dialog.geometry().topLeft();
    // The window moved while the dialog waited: the answer places the dialog over it again.
    ToldMoves windowMoved(window.get());
    window->move(window->pos() + QPoint(-30, 40));
    ASSERT_TRUE(processEventsUntil([&] { return windowMoved.count > 0; }));
    QCoreApplication::processEvents();
    UpdateOutcome serverError;
    serverError.kind = UpdateOutcome::HttpError;
    serverError.httpStatus = 500;
    dialog.downloaded(QByteArray(), serverError);
    // The new place is taken as the first one that differs from the old; the check of the distance
    // then makes sure that the two are more than rounding apart.
    ASSERT_TRUE(processEventsUntil([&] { return dialog.geometry().topLeft() != before; }));
    const QRect placed = dialog.geometry();
    ASSERT_GT((placed.topLeft() - before).manhattanLength(), 2);
    // The window system has told of that place.
    ASSERT_TRUE(processEventsUntil([&] { return dialog.windowHandle()->geometry() == placed; }));
    QCoreApplication::processEvents();

    // The native window reported back where the dialog stood before, as the window system tells
    // of a move.
    ToldMoves told(&dialog);
    // Moves the native window behind the widget's back, so the widget learns of it as a move from
    // outside. The place is one the dialog had earlier, which is what marks the report as stale.
    dialog.windowHandle()->setPosition(before);
    ASSERT_TRUE(processEventsUntil([&] { return told.count > 0; }));
    // The count only shows that the stale place was reported; going back can take further turns of
    // the loop.
    EXPECT_TRUE(processEventsUntil([&] { return dialog.geometry() == placed; }, 5000))
        << "left at " << dialog.x() << "," << dialog.y() << " instead of " << placed.x() << "," << placed.y();

    // A place it never had is the user's, and stays.
    const QPoint users = placed.topLeft() + QPoint(37, 23);
    dialog.windowHandle()->setPosition(users);
    ASSERT_TRUE(processEventsUntil([&] { return dialog.geometry().topLeft() == users; }));
    // Gives a wrong return the chance to happen before the place is read for the last time.
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.geometry().topLeft(), users);
}
