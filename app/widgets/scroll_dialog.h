#pragma once

#include "app/log/text_file_save.h"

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
