#pragma once

#include <QDialog>

class QHBoxLayout;
class QPushButton;
class QTextEdit;
class QVBoxLayout;

// A window for a long read-only text (the debug log, the licence agreement), with an
// optional "Save to file" button and a "Close" button. The owner shows, places and fills it.
class OMBR_ScrollDialog : public QDialog
{
    Q_OBJECT

public:
    OMBR_ScrollDialog(const QString &title, bool showSave, QWidget *parent = nullptr);
    ~OMBR_ScrollDialog() override;

    // Appends text at the very end as plain text, closing it with a line break when it has
    // none, and scrolls to it. Writes nothing to the debug log.
    void appendText(const QString &text);

    QPushButton *closeButton = nullptr;
    QPushButton *saveButton = nullptr;
    QVBoxLayout *mainLayout = nullptr;
    QHBoxLayout *buttonLayout = nullptr;
    QTextEdit *textView = nullptr;
    bool wasShown = false;

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void SavePressed();
};

// The name a chosen save name is written under: ".txt" appended when its file name has no
// suffix (no dot, or nothing after the last dot).
QString textFileName(const QString &chosen);

// How saving a text to a file ended: done, the file not created, or not every byte written.
struct TextFileSave
{
    enum Failure { None, CannotCreate, CannotWrite };
    Failure failure = None;
    QString reason;
};

// Writes text to the file name as UTF-8 with a byte-order mark. A regular file (or none yet) is
// written to a temporary file beside it that takes its place only once every byte is written, so
// a failed write leaves an existing file as it was; an existing file in a folder that takes no
// new file is written in place. A name that leads to a device or a pipe is written directly,
// since a rename would put a plain file in its place, and never waits long: a pipe without a
// reader, or whose reader takes nothing for a few seconds or goes away, fails the save.
TextFileSave saveTextFile(const QString &name, const QString &text);
