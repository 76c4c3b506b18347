/*
 * Puts the update dialogs through their states and checks texts, visible buttons, window flags,
 * widths and exec() results. An answer is handed to OMBR_UpdateDialog by calling downloaded() with
 * a body and an UpdateOutcome, so most tests need no network; the cancel test instead wires a real
 * OMBR_updates to a local server that holds its reply. Where a result is wanted, execWith() starts
 * the modal loop and performs the press or key from inside it, because exec() does not return
 * until the dialog is closed. An empty check address puts the dialog in its not-configured state
 * at construction.
 */
#include "app/update/update_dialog.h"
#include "app/update/update_notification.h"
#include "app/update/updates.h"
#include "common/event_loop.h"
#include "local_http_server.h"
#include "common/modal.h"

#include <QGuiApplication>
#include <QLabel>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Has to be non-empty and no more: the dialogs given this address get a null OMBR_updates pointer,
// and the tests supply the answer themselves.
const QUrl someCheckUrl("http://127.0.0.1:1/ombrelixupdates.php");

// A default-constructed outcome counts as a completed transfer, so the body alone then decides
// between up to date and new version.
const UpdateOutcome answered;

// The status stays 0 for kinds that carry none; the HttpError rows pass one because it appears in
// the message.
UpdateOutcome failed(UpdateOutcome::Kind kind, int status = 0)
{
    UpdateOutcome outcome;
    outcome.kind = kind;
    outcome.httpStatus = status;
    return outcome;
}

// Asks isHidden() and not isVisible(), since children of a dialog that has not been shown are
// never visible. Texts come in the order of the list, so a new version gives "Open download
// page|Skip".
QString shownButtons(const OMBR_UpdateDialog &d)
{
    QStringList shown;
    for (const QPushButton *b : {d.downloadButton, d.skipButton, d.cancelButton, d.okButton})
        if (!b->isHidden())
            shown << b->text();
    return shown.join('|');
}

} // namespace

TEST(UpdateDialog, StatesAfterEachAnswer)
{
    {
        OMBR_UpdateDialog d(nullptr, someCheckUrl, 9);
        EXPECT_EQ(d.windowTitle(), "Ombrelix: update check");
        EXPECT_EQ(d.messageLabel->text(), "Downloading update data....");
        EXPECT_EQ(shownButtons(d), "Cancel");
        // The mask keeps the window type and three title bar hints; equality therefore also proves
        // that the close and context help buttons are absent.
        EXPECT_EQ(d.windowFlags() & (Qt::WindowType_Mask | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint),
                  Qt::Dialog | Qt::WindowTitleHint);
    }
    struct Case
    {
        const char *name;
        QByteArray body;
        UpdateOutcome outcome;
        OMBR_UpdateDialog::State state;
        const char *title;
        const char *message;
        const char *buttons;
        const char *downloadUrl;
    };
    // A URL pair is what makes a new version: "UPDATES YES VERSION 2.0" has none and reads as up
    // to date, while a URL without VERSION still offers the download, with an empty <b></b>. The
    // address is kept as received, so even "x" ends up in downloadUrl. For a failed outcome the
    // kind picks the message.
    const Case cases[] = {
        {"empty body", "", answered, OMBR_UpdateDialog::UpToDate, "Ombrelix: up to date", "Ombrelix is up to date", "OK", ""},
        {"version only", "UPDATES YES VERSION 2.0", answered, OMBR_UpdateDialog::UpToDate, "Ombrelix: up to date",
         "Ombrelix is up to date", "OK", ""},
        {"new version", "UPDATES YES URL https://example.org/get VERSION 2.0\n", answered, OMBR_UpdateDialog::NewVersion,
         "Ombrelix: new version available", "Ombrelix update (<b>2.0</b>) available.", "Open download page|Skip",
         "https://example.org/get"},
        {"no version", "UPDATES YES URL https://example.org/get", answered, OMBR_UpdateDialog::NewVersion,
         "Ombrelix: new version available", "Ombrelix update (<b></b>) available.", "Open download page|Skip",
         "https://example.org/get"},
        {"markup in version", "UPDATES YES URL x VERSION <i>2</i>", answered, OMBR_UpdateDialog::NewVersion,
         "Ombrelix: new version available", "Ombrelix update (<b>&lt;i&gt;2&lt;/i&gt;</b>) available.",
         "Open download page|Skip", "x"},
        {"server not reached", "", failed(UpdateOutcome::NotReached), OMBR_UpdateDialog::Failed,
         "Ombrelix: update check failed", "The update server could not be reached.", "OK", ""},
        {"HTTP 404", "", failed(UpdateOutcome::HttpError, 404), OMBR_UpdateDialog::Failed,
         "Ombrelix: update check failed", "The update server answered with an error (HTTP status 404).", "OK", ""},
        {"HTTP 500", "", failed(UpdateOutcome::HttpError, 500), OMBR_UpdateDialog::Failed,
         "Ombrelix: update check failed", "The update server answered with an error (HTTP status 500).", "OK", ""},
        {"time-out", "", failed(UpdateOutcome::TimedOut), OMBR_UpdateDialog::Failed, "Ombrelix: update check failed",
         "The update server did not answer in time.", "OK", ""},
        {"too large", "", failed(UpdateOutcome::TooLarge), OMBR_UpdateDialog::Failed, "Ombrelix: update check failed",
         "The update server's answer was too large.", "OK", ""},
        {"other transfer error", "", failed(UpdateOutcome::Failed), OMBR_UpdateDialog::Failed,
         "Ombrelix: update check failed", "The connection to the update server failed.", "OK", ""},
    };
    for (const Case &c : cases) {
        OMBR_UpdateDialog d(nullptr, someCheckUrl, 9);
        d.downloaded(c.body, c.outcome);
        EXPECT_EQ(d.state(), c.state) << c.name;
        EXPECT_EQ(d.windowTitle(), c.title) << c.name;
        EXPECT_EQ(d.messageLabel->text(), c.message) << c.name;
        EXPECT_EQ(shownButtons(d), c.buttons) << c.name;
        EXPECT_EQ(d.downloadUrl, c.downloadUrl) << c.name;
    }
    // No answer is delivered here: the empty address settles the state in the constructor, leaving
    // OK as the one button.
    OMBR_UpdateDialog unconfigured(nullptr, QUrl(), 9);
    EXPECT_EQ(unconfigured.state(), OMBR_UpdateDialog::NotConfigured);
    EXPECT_EQ(unconfigured.messageLabel->text(), "No update server is configured.");
    EXPECT_EQ(shownButtons(unconfigured), "OK");
}

TEST(UpdateDialog, ResultOfEachButtonOnItsPress)
{
    struct Case
    {
        const char *name;
        QUrl url;
        QByteArray body;
        UpdateOutcome outcome;
        // A pointer to member lets a row name its button before the row's dialog exists; it is
        // resolved against the new dialog in the loop.
        QPushButton *OMBR_UpdateDialog::*button;
        int result;
    };
    // The result depends on the state as well as the button: OK returns 3 when up to date but 0
    // after a failure or without a server. A body of "" is an empty answer, whereas QByteArray()
    // is null and means that no answer came.
    const Case cases[] = {
        {"download", someCheckUrl, "UPDATES YES URL https://x/", answered, &OMBR_UpdateDialog::downloadButton, 1},
        {"skip", someCheckUrl, "UPDATES YES URL https://x/", answered, &OMBR_UpdateDialog::skipButton, 2},
        {"up to date", someCheckUrl, "", answered, &OMBR_UpdateDialog::okButton, 3},
        {"not reached", someCheckUrl, "", failed(UpdateOutcome::NotReached), &OMBR_UpdateDialog::okButton, 0},
        {"not configured", QUrl(), QByteArray(), answered, &OMBR_UpdateDialog::okButton, 0},
        {"cancel while checking", someCheckUrl, QByteArray(), answered, &OMBR_UpdateDialog::cancelButton, 0},
    };
    for (const Case &c : cases) {
        OMBR_UpdateDialog d(nullptr, c.url, 9);
        // Tests for null, not for empty: isEmpty() would also skip the "up to date" row, whose
        // body is "", and leave that dialog still checking.
        if (!c.body.isNull())
            d.downloaded(c.body, c.outcome);
        QPushButton *button = d.*(c.button);
        // The press alone ends the dialog: the button is never released.
        EXPECT_EQ(execWith(d, [&] { QTest::mousePress(button, Qt::LeftButton); }), c.result) << c.name;
        // 40 width units, or more where a text needs it.
        EXPECT_GE(d.minimumWidth(), 360) << c.name;
        // The letter width of 9 passed to the constructor gives 40 * 9 = 360. Rows with a good
        // outcome must fit that exactly; the failure row is held to the lower bound alone, as its
        // longer message may need more room.
        if (c.outcome.ok()) {
            EXPECT_EQ(d.minimumWidth(), 360) << c.name;
        }
    }
    // Esc on an offered version gives 0, which callers can tell apart from Skip's 2.
    OMBR_UpdateDialog d(nullptr, someCheckUrl, 9);
    d.downloaded("UPDATES YES URL https://x/", answered);
    EXPECT_EQ(execWith(d, [&] { QTest::keyClick(&d, Qt::Key_Escape); }), 0);
}

// Cancel has to end the transfer as well as the dialog. The abort is itself reported through
// ev_downloaded, so downloaded() runs on a dialog that is already being cancelled and must not
// change its result.
TEST(UpdateDialog, CancelAbortsThePendingRequest)
{
    LocalHttpServer server;
    server.setMode(LocalHttpServer::Hold);
    OMBR_updates updates;
    updates.setProxy(QNetworkProxy::NoProxy);
    // Declared after updates, so it is destroyed first and its pointer to updates stays valid for
    // its whole life.
    OMBR_UpdateDialog d(&updates, server.url(), 9);
    QObject::connect(&updates, &OMBR_updates::ev_downloaded, &d,
                     [&](const QByteArray &body, int tag, const UpdateOutcome &outcome) {
                         // Reports carry the tag given to download(); those for other requests are
                         // not meant for this dialog.
                         if (tag == 1)
                             d.downloaded(body, outcome);
                     });
    updates.download(d.checkUrl, 1);
    // Waits until the server has seen the request, so that Cancel meets a transfer truly in
    // flight; the held reply keeps it from finishing first.
    ASSERT_TRUE(processEventsUntil([&] { return server.targets.size() == 1; }));
    EXPECT_EQ(execWith(d, [&] { QTest::mousePress(d.cancelButton, Qt::LeftButton); }), 0);
    EXPECT_EQ(updates.pendingReply(1), nullptr);
    EXPECT_EQ(d.state(), OMBR_UpdateDialog::Failed);  // the abort's report arrived, the result stayed 0
}

TEST(UpdateNotification, MessageButtonsAndResults)
{
    OMBR_UpdateNotification n("<b>3</b>");
    EXPECT_EQ(n.windowTitle(), "Ombrelix: new version available");
    EXPECT_EQ(n.windowFlags() & (Qt::WindowType_Mask | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint),
              Qt::Dialog | Qt::WindowTitleHint);
    EXPECT_EQ(n.messageLabel->text(), "Ombrelix update (<b>&lt;b&gt;3&lt;/b&gt;</b>) available.");
    EXPECT_EQ(n.palette().color(QPalette::Window), QColor(Qt::white));
    // Both cells return the same widget because the download button spans columns 1 and 2. Skip
    // sits in column 3, and column 0 stays empty.
    EXPECT_EQ(n.layout.itemAtPosition(1, 1)->widget(), n.downloadButton);
    EXPECT_EQ(n.layout.itemAtPosition(1, 2)->widget(), n.downloadButton);
    EXPECT_EQ(n.layout.itemAtPosition(1, 3)->widget(), n.skipButton);
    EXPECT_EQ(n.layout.itemAtPosition(1, 0), nullptr);

    // The same dialog is run three times, so it must be reusable after closing. Skip and Esc both
    // give 0 here, unlike the update dialog, where Skip gives 2.
    EXPECT_EQ(execWith(n, [&] { QTest::mousePress(n.downloadButton, Qt::LeftButton); }), 1);
    EXPECT_EQ(execWith(n, [&] { QTest::mousePress(n.skipButton, Qt::LeftButton); }), 0);
    EXPECT_EQ(execWith(n, [&] { QTest::keyClick(&n, Qt::Key_Escape); }), 0);

    // A new dialog is needed for the Return key: the presses above can move the focus, and Return
    // goes to a focused button before the default one.
    OMBR_UpdateNotification fresh("");
    EXPECT_EQ(fresh.messageLabel->text(), "Ombrelix update (<b></b>) available.");
    EXPECT_EQ(execWith(fresh, [&] { QTest::keyClick(&fresh, Qt::Key_Return); }), 1);
}

// A width of 40 letters wider than the screen gives way to it, as the dialog is shown and as an
// answer widens it: the dialog is never, not for a moment, wider than the screen's room.
TEST(UpdateDialog, ItsWidthInLettersGivesWayToTheScreen)
{
    const int room = QGuiApplication::primaryScreen()->availableGeometry().width();
    for (const QUrl &url : {QUrl(), someCheckUrl}) {
        SCOPED_TRACE(url.isEmpty() ? "not configured" : "answered while shown");
        // 40 letters of 60 px: far past the screen.
        OMBR_UpdateDialog d(nullptr, url, 60);
        // Keeps the greatest width seen in resize events, which catches a brief excess that a look
        // at the final size would miss. Returning false lets the dialog handle the events as
        // usual.
        struct Widest : QObject
        {
            int width = 0;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Resize)
                    width = std::max(width, static_cast<QResizeEvent *>(event)->size().width());
                return false;
            }
        } widest;
        d.installEventFilter(&widest);
        EXPECT_EQ(execWith(d,
                           [&] {
                               // Delivered inside the modal loop, so the answer changes the layout
                               // of a dialog already on screen; the not-configured pass needs no
                               // answer.
                               if (!url.isEmpty())
                                   d.downloaded("UPDATES YES URL https://x/", answered);
                               // isVisible() can be asked here because the dialog is showing. OK
                               // is up when not configured (result 0), otherwise Skip closes the
                               // offer (result 2).
                               QTest::mousePress(d.okButton->isVisible() ? d.okButton : d.skipButton,
                                                 Qt::LeftButton);
                           }),
                  url.isEmpty() ? 0 : 2);
        EXPECT_LE(widest.width, room);
        EXPECT_LE(d.minimumWidth(), room);
    }
}
