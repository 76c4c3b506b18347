#include "app/update/update_notification.h"

#include "app/update/update_reply.h"
#include "app/widgets/screen_area.h"

#include <QLabel>
#include <QPushButton>

OMBR_UpdateNotification::OMBR_UpdateNotification(const QString &version, QWidget *parent)
    : QDialog(parent), layout(this)
{
    setWindowTitle(QStringLiteral("Ombrelix: new version available"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint);

    // White, with black text of its own: a dark palette's light text would stand on it unseen.
    // Under the window's style sheet a palette reaches no child, so the label is given it too.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    setAutoFillBackground(true);
    setPalette(white);

    messageLabel = new QLabel(this);
    messageLabel->setPalette(white);
    // The font the style sheet gives the label decides how much of a long version fits.
    messageLabel->ensurePolished();
    messageLabel->setText(newVersionMessage(
        displayedVersion(version, messageLabel->font(), availableScreenArea(this).width())));
    layout.addWidget(messageLabel, 0, 0, 1, 4);
    downloadButton = new QPushButton(QStringLiteral("Open download page"), this);
    layout.addWidget(downloadButton, 1, 1, 1, 2);
    skipButton = new QPushButton(QStringLiteral("Skip"), this);
    layout.addWidget(skipButton, 1, 3);

    connect(downloadButton, &QPushButton::pressed, this, &OMBR_UpdateNotification::DownloadPressed);
    connect(skipButton, &QPushButton::pressed, this, &OMBR_UpdateNotification::skipPressed);
}

OMBR_UpdateNotification::~OMBR_UpdateNotification() = default;

void OMBR_UpdateNotification::DownloadPressed()
{
    done(1);
}

void OMBR_UpdateNotification::skipPressed()
{
    done(0);
}
