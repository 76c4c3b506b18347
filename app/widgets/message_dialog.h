#pragma once

#include <QDialog>

class QGridLayout;
class QLabel;
class QPushButton;

// The small window of a long folder scan: a message, the path reached and "Cancel". The scan
// drives it; Cancel, Escape and the close button only raise the flag the scan reads: a dialog
// that went away any other way would leave the scan running unseen.
class OMBR_MessageDialog : public QDialog
{
    Q_OBJECT

public:
    OMBR_MessageDialog(const QString &title, const QString &text, QWidget *parent = nullptr);
    ~OMBR_MessageDialog() override;

    QLabel *messageLabel = nullptr;
    QLabel *pathLabel = nullptr;
    QGridLayout *gridLayout = nullptr;
    QPushButton *cancelButton = nullptr;
    bool cancelled = false;

    void reject() override;

private slots:
    void cancel();
};
