#pragma once

#include <QDialog>
#include <QGridLayout>

class QLabel;
class QPushButton;

// The notice that a background check found a newer version. Result 1: "Open download page";
// 0: "Skip" or dismissed.
class OMBR_UpdateNotification : public QDialog
{
    Q_OBJECT
public:
    explicit OMBR_UpdateNotification(const QString &version, QWidget *parent = nullptr);
    ~OMBR_UpdateNotification() override;

    QGridLayout layout;
    QLabel *messageLabel;
    QPushButton *downloadButton;
    QPushButton *skipButton;

private slots:
    void DownloadPressed();
    void skipPressed();
};
