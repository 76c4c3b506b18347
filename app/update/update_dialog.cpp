#include "app/update/update_dialog.h"

#include "app/update/update_reply.h"
#include "app/update/updates.h"
#include "app/widgets/screen_area.h"
#include "app/widgets/screen_keeper.h"
#include "app/widgets/window_report.h"

#include <QEvent>
#include <QLabel>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <algorithm>

OMBR_UpdateDialog::OMBR_UpdateDialog(OMBR_updates *updater, const QUrl &url, int unit, QWidget *parent)
    : QDialog(parent), checkUrl(url), downloader(updater), layout(this), widthUnit(unit)
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("Ombrelix: update check"));

    messageLabel = new QLabel(QStringLiteral("Downloading update data...."), this);
    layout.addWidget(messageLabel, 0, 0, 1, 5);

    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    layout.addWidget(cancelButton, 1, 4);
    connect(cancelButton, &QPushButton::pressed, this, &OMBR_UpdateDialog::cancelPressed);

    okButton = new QPushButton(QStringLiteral("OK"), this);
    layout.addWidget(okButton, 1, 4);
    okButton->hide();
    connect(okButton, &QPushButton::pressed, this, &OMBR_UpdateDialog::okPressed);

    downloadButton = new QPushButton(QStringLiteral("Open download page"), this);
    layout.addWidget(downloadButton, 1, 3);
    const int textWidth = downloadButton->fontMetrics().horizontalAdvance(downloadButton->text());
    downloadButton->setMinimumWidth(textWidth * 10 / 8);
    minimumWidthFloor = 3 * textWidth;
    setMinimumWidth(minimumWidthFloor);
    connect(downloadButton, &QPushButton::pressed, this, &OMBR_UpdateDialog::downloadPressed);
    downloadButton->hide();

    skipButton = new QPushButton(QStringLiteral("Skip"), this);
    layout.addWidget(skipButton, 1, 4);
    connect(skipButton, &QPushButton::pressed, this, &OMBR_UpdateDialog::skipPressed);
    skipButton->hide();

    if (checkUrl.isEmpty())
        showOutcome(NotConfigured, QStringLiteral("Ombrelix: update check"),
                    QStringLiteral("No update server is configured."));
}

OMBR_UpdateDialog::~OMBR_UpdateDialog()
{
    if (mutex.tryLock(1000))
        mutex.unlock();
}

int OMBR_UpdateDialog::exec()
{
    // Modal before the first show: a window already visible would not become modal. Sized before
    // it too, so that it is placed over its parent at the size it is shown with: a window moved
    // while the window manager takes it in may be left where it was first shown.
    setWindowModality(Qt::ApplicationModal);
    minimumWidthFloor = 40 * widthUnit;
    fitContents();
    resize(size().expandedTo(sizeHint()));
    show();
    return QDialog::exec();
}

void OMBR_UpdateDialog::showOutcome(State state, const QString &title, const QString &message)
{
    current = state;
    cancelButton->hide();
    setWindowTitle(title);
    messageLabel->setText(message);
    if (state == NewVersion) {
        downloadButton->show();
        skipButton->show();
    } else {
        okButton->show();
    }
    fitContents();
}

void OMBR_UpdateDialog::fitContents()
{
    // An explicit minimum replaces the layout's: without the layout's share the texts are cut
    // and the buttons overlap. The width in letters gives way to the screen, as far as the texts
    // allow.
    layout.activate();
    const int floor = std::min(minimumWidthFloor, largestClientSize(this).width());
    const int minimum = std::max(floor, layout.totalMinimumSize().width());
    if (isVisible()) {
        // Placed at its new size at once: a larger minimum alone would widen it about its left
        // edge.
        placements = 0;
        place(size().expandedTo(sizeHint()).expandedTo(QSize(minimum, 0)));
    }
    setMinimumWidth(minimum);
    if (isVisible())
        keepWindowOnScreen(this);
}

QRect OMBR_UpdateDialog::wantedGeometry(const QSize &size) const
{
    // Where the user put it, it grows about its middle; else it stands over the middle of its
    // parent, as it was first placed. Either way inside the screen's work area.
    const QWidget *over = OMBR_ScreenKeeper::movedByUser(this) || !parentWidget() ? this : parentWidget()->window();
    const QMargins margins = windowFrameMargins(this);
    const QRect frame = centredGeometry(this, size, windowFrame(over).center()).marginsAdded(margins);
    return keptInside(frame, availableScreenArea(this)).marginsRemoved(margins);
}

void OMBR_UpdateDialog::place(const QSize &size)
{
    const QRect wanted = wantedGeometry(size);
    if (wanted != geometry())
        setGeometry(wanted);
}

void OMBR_UpdateDialog::placeBack()
{
    if (!isVisible() || OMBR_ScreenKeeper::movedByUser(this) || placements >= maxPlacements)
        return;
    const QRect wanted = wantedGeometry(size());
    if (answersRequest(wanted.topLeft(), pos()) && wanted.size() == size())
        return;
    ++placements;
    place(size());
    keepWindowOnScreen(this);
}

bool OMBR_UpdateDialog::event(QEvent *event)
{
    const bool result = QDialog::event(event);
    // Whose change it is the screen keeper judges, also once the window system holds the dialog
    // where reported: the dialog looks after that is handled.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && event->spontaneous() && isVisible()) {
        QPointer<OMBR_UpdateDialog> self(this);
        QMetaObject::invokeMethod(this, [self] {
            if (self)
                self->placeBack();
        }, Qt::QueuedConnection);
    }
    return result;
}

void OMBR_UpdateDialog::downloaded(const QByteArray &body, const UpdateOutcome &outcome)
{
    if (!outcome.ok()) {
        showOutcome(Failed, QStringLiteral("Ombrelix: update check failed"), updateFailureMessage(outcome));
        return;
    }
    const UpdateReplyMap reply = parseUpdateReply(body);
    if (reply.contains(QStringLiteral("URL"))) {
        downloadUrl = reply.value(QStringLiteral("URL"));
        messageLabel->ensurePolished();
        const QString version = displayedVersion(reply.value(QStringLiteral("VERSION")), messageLabel->font(),
                                                 availableScreenArea(this).width());
        showOutcome(NewVersion, QStringLiteral("Ombrelix: new version available"), newVersionMessage(version));
    } else {
        showOutcome(UpToDate, QStringLiteral("Ombrelix: up to date"), QStringLiteral("Ombrelix is up to date"));
    }
}

void OMBR_UpdateDialog::cancelPressed()
{
    QMutexLocker lock(&mutex);
    if (downloader) {
        if (QNetworkReply *reply = downloader->pendingReply(1))
            reply->abort();
    }
    done(0);
}

void OMBR_UpdateDialog::downloadPressed()
{
    done(1);
}

void OMBR_UpdateDialog::skipPressed()
{
    done(2);
}

void OMBR_UpdateDialog::okPressed()
{
    done(current == UpToDate ? 3 : 0);
}
