/*
 * Two kinds of update check share one downloader, and the tag sent with each request, 0 for
 * background and 1 for manual, brings its reply back to the right path. A background reply with a
 * URL waits in heldUpdateReply until the analysis window is hidden; a manual one is passed to the
 * open dialog by signal. The time of the last check is stored only once a check has come to an
 * end, not when its request starts.
 */
#include "app/window/main_window.h"

#include "app/analysis/analyze_window.h"
#include "app/preferences/preferences.h"
#include "app/update/server_settings.h"
#include "app/update/update_dialog.h"
#include "app/update/update_notification.h"
#include "app/update/update_reply.h"
#include "app/update/update_schedule.h"
#include "app/update/updates.h"
#include "platform/desktop/os_description.h"

#include <QFont>
#include <QFontMetrics>
#include <algorithm>
#include <utility>

QUrl OMBR_MainWindow::updateRequestUrl() const
{
    return updateCheckUrl(updateServerAddress(), osDescription());
}

void OMBR_MainWindow::recordLastUpdateCheck()
{
    ::recordLastUpdateCheck(updateClock());
}

void OMBR_MainWindow::backgroundCheckUpdates()
{
    const QUrl url = updateRequestUrl();
    // While a reply is still held, its notice has not been shown, so no further request is made.
    if (!url.isEmpty() && heldUpdateReply.isEmpty())
        updater->download(url, 0);
}

void OMBR_MainWindow::runBgUpdateCheck()
{
    const int frequency = preferenceValue(preferences, QStringLiteral("UpdatesCheckFrequency"));
    const quint32 now = updateClock();
    if (!backgroundCheckDue(frequency, storedLastUpdateCheck(), now) || !backoffAllows(updateBackoff, now))
        return;
    backgroundCheckUpdates();
}

void OMBR_MainWindow::someDownloaded(QByteArray bytes, int tag, UpdateOutcome outcome)
{
    if (tag == 0)
        processBgUpdates(bytes, outcome);
    else if (tag == 1)
        emit ev_fgUpdatesDownloaded(bytes, outcome);
}

void OMBR_MainWindow::processBgUpdates(QByteArray data, UpdateOutcome outcome)
{
    // A request that failed is no check: a later tick tries again, after the back-off.
    if (!outcome.ok()) {
        noteFailedCheck(updateBackoff, updateClock());
        return;
    }
    const UpdateReplyMap reply = parseUpdateReply(data);
    if (!reply.contains(QStringLiteral("URL"))) {
        recordLastUpdateCheck();
        return;
    }
    heldUpdateReply = reply;
    showHeldUpdateNotice();
}

void OMBR_MainWindow::showHeldUpdateNotice()
{
    // Over the analysis window it would take the pointer in the middle of the user's work.
    if (heldUpdateReply.isEmpty() || analyzeWindow->isVisible())
        return;
    // The reply is taken out before exec() runs its own event loop, so a nested call finds it
    // empty and opens no second notice.
    const UpdateReplyMap reply = std::exchange(heldUpdateReply, UpdateReplyMap());
    OMBR_UpdateNotification notice(reply.value(QStringLiteral("VERSION")), this);
    if (notice.exec() == 1) {
        const QUrl page = downloadPageUrl(reply.value(QStringLiteral("URL")));
        if (!page.isEmpty())
            openWithDesktop(page);
    }
    // Recorded whatever the user answered, so a dismissed notice counts as a check.
    recordLastUpdateCheck();
}

void OMBR_MainWindow::manualUpdateCheck()
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(std::max(1, preferenceValue(preferences, QStringLiteral("StandardFontSize"))));
    const int widthUnit = QFontMetrics(font).horizontalAdvance(QLatin1Char('w'));

    OMBR_UpdateDialog dialog(updater, updateRequestUrl(), widthUnit, this);
    // Connected before the request starts; the reply then arrives while exec() runs the event
    // loop.
    connect(this, &OMBR_MainWindow::ev_fgUpdatesDownloaded, &dialog, &OMBR_UpdateDialog::downloaded);
    if (updater && !dialog.checkUrl.isEmpty())
        updater->download(dialog.checkUrl, 1);
    const int result = dialog.exec();
    if (result == 1 && dialog.downloadUrl.size() > 1) {
        const QUrl page = downloadPageUrl(dialog.downloadUrl);
        if (!page.isEmpty())
            openWithDesktop(page);
    }
    // A dialog that ends with 0 records nothing, so a background check that was due stays due.
    if (result >= 1)
        recordLastUpdateCheck();
}
