/*
 * Shows a growing plain text in a read-only view and, on request, writes it to a text file. The
 * constructor builds the view and both buttons; appendText adds to the view, which is the only
 * store of the text here. SavePressed settles the file name, reads the whole view back, hands it
 * to saveTextFileAside and reports a failure in a message box.
 */
#include "app/widgets/scroll_dialog.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

OMBR_ScrollDialog::OMBR_ScrollDialog(const QString &title, bool showSave, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    const QFontMetrics fm = fontMetrics();
    setMinimumWidth(60 * fm.horizontalAdvance(QStringLiteral("W")));
    setMinimumHeight(40 * fm.height());

    mainLayout = new QVBoxLayout(this);
    textView = new QTextEdit(this);
    mainLayout->addWidget(textView);
    textView->setReadOnly(true);

    buttonLayout = new QHBoxLayout();
    saveButton = new QPushButton(QStringLiteral("Save to file"), this);
    buttonLayout->addWidget(saveButton);
    connect(saveButton, &QPushButton::clicked, this, &OMBR_ScrollDialog::SavePressed);
    // The button is made in either case and merely hidden, so saveButton can be used without a
    // check for null.
    saveButton->setVisible(showSave);
    buttonLayout->addStretch(4);
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    buttonLayout->addWidget(closeButton);
    mainLayout->addLayout(buttonLayout);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
}

OMBR_ScrollDialog::~OMBR_ScrollDialog() = default;

void OMBR_ScrollDialog::appendText(const QString &text)
{
    // insertPlainText writes at the view's cursor and replaces a selection. The user can move that
    // cursor or select text even in a read-only view, so it is first put at the end with nothing
    // selected.
    textView->moveCursor(QTextCursor::End, QTextCursor::MoveAnchor);
    textView->insertPlainText(text);
    // An empty text gets a line break too.
    if (!text.endsWith(QLatin1Char('\n')))
        textView->insertPlainText(QStringLiteral("\n"));
    textView->moveCursor(QTextCursor::End, QTextCursor::MoveAnchor);
}

void OMBR_ScrollDialog::showEvent(QShowEvent *event)
{
    wasShown = true;
    QDialog::showEvent(event);
}

void OMBR_ScrollDialog::SavePressed()
{
    // The file dialog's own overwrite question would name the file without the ".txt" that
    // is added afterwards, so the question is asked here about the name really written.
    const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Save to text file"),
        QString(), QStringLiteral("*.txt"), nullptr, QFileDialog::DontConfirmOverwrite);
    if (chosen.isEmpty())
        return;
    const QString name = textFileName(chosen);
    if (QFileInfo::exists(name)) {
        const auto answer = QMessageBox::question(this, QStringLiteral("Save to text file"),
            QStringLiteral("%1 already exists.\nDo you want to replace it?")
                .arg(QFileInfo(name).fileName()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    // The save runs beside the window, which stays responsive; no second save starts meanwhile.
    QPointer<OMBR_ScrollDialog> self(this);
    saveButton->setEnabled(false);
    // The text is read before the save starts, so what is appended meanwhile is not in the file.
    const TextFileSave saved = saveTextFileAside(name, textView->toPlainText());
    // The dialog may be deleted while the save runs; self is then null and no member, saveButton
    // included, may be touched.
    if (!self)
        return;
    saveButton->setEnabled(true);
    if (saved.failure == TextFileSave::CannotCreate)
        QMessageBox::warning(this, QStringLiteral("File open error"),
            QStringLiteral("Cannot create file %1: %2").arg(name, saved.reason), QMessageBox::Ok);
    else if (saved.failure == TextFileSave::CannotWrite)
        QMessageBox::warning(this, QStringLiteral("File write error"),
            QStringLiteral("Cannot write file %1: %2").arg(name, saved.reason), QMessageBox::Ok);
}
