/*
 * Builds a fixed-width dialog of two text rows above a button, and sends every way of dismissing
 * it through one override that records the cancellation before the dialog hides.
 */
#include "app/widgets/message_dialog.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

OMBR_MessageDialog::OMBR_MessageDialog(const QString &title, const QString &text, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    // Forty letters wide in the dialog's font: a "W" of 15 pixels gives 600.
    setFixedWidth(40 * fontMetrics().horizontalAdvance(QStringLiteral("W")));
    gridLayout = new QGridLayout(this);
    messageLabel = new QLabel(text, this);
    gridLayout->addWidget(messageLabel, 0, 0, 1, 3, Qt::AlignLeft);
    pathLabel = new QLabel(text, this);
    gridLayout->addWidget(pathLabel, 1, 0, 1, 3, Qt::AlignLeft);
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    gridLayout->addWidget(cancelButton, 2, 2, 1, 1, Qt::AlignRight);
    // pressed, not clicked: the scan stops when the button goes down.
    connect(cancelButton, &QPushButton::pressed, this, &OMBR_MessageDialog::cancel);
}

OMBR_MessageDialog::~OMBR_MessageDialog() = default;

void OMBR_MessageDialog::cancel()
{
    reject();
}

void OMBR_MessageDialog::reject()
{
    // Set before the base call, which emits rejected() and finished(): their handlers already read
    // true.
    cancelled = true;
    QDialog::reject();
}
