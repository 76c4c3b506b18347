#pragma once

#include "app/update/update_outcome.h"

#include <QDialog>
#include <QGridLayout>
#include <QMutex>
#include <QRect>
#include <QUrl>

class OMBR_updates;
class QLabel;
class QPushButton;

// The manual update check's modal dialog. Results: 0 cancelled, closed, or nothing to record
// (no server configured, the request failed); 1 "Open download page"; 2 "Skip"; 3 "OK"
// after an up-to-date answer.
class OMBR_UpdateDialog : public QDialog
{
    Q_OBJECT
public:
    enum State { Checking, UpToDate, NewVersion, Failed, NotConfigured };

    // An empty checkUrl means that no update server is configured; the dialog then says so.
    OMBR_UpdateDialog(OMBR_updates *downloader, const QUrl &checkUrl, int widthUnit, QWidget *parent = nullptr);
    ~OMBR_UpdateDialog() override;

    // Shows the dialog, sets its minimum width to 40 width units (no more than its screen leaves
    // it, yet what its texts need) and runs it modally.
    int exec() override;

    State state() const { return current; }

    QLabel *messageLabel;
    QPushButton *downloadButton;
    QPushButton *skipButton;
    QPushButton *cancelButton;
    QPushButton *okButton;
    const QUrl checkUrl;
    QString downloadUrl;

public slots:
    // The manual request's answer: its body, and how the request ended.
    void downloaded(const QByteArray &body, const UpdateOutcome &outcome);

protected:
    bool event(QEvent *event) override;

private slots:
    void cancelPressed();
    void downloadPressed();
    void skipPressed();
    void okPressed();

private:
    void showOutcome(State state, const QString &title, const QString &message);
    // Minimum width: the floor or what the texts need; a shown dialog grows to its texts and is
    // placed again (place).
    void fitContents();
    // The dialog's geometry at a size: over the middle of its parent, or about its own middle
    // where the user moved it; inside the screen's work area.
    QRect wantedGeometry(const QSize &size) const;
    void place(const QSize &size);
    // Back where it belongs after a change of the window system's that is not the user's (the
    // window manager taking it in, a late report of a place it left).
    void placeBack();

    OMBR_updates *downloader;
    QGridLayout layout;
    QMutex mutex;
    int widthUnit;
    int minimumWidthFloor = 0;
    State current = Checking;
    // Times it went back since it was last fitted: a few at most, should the window manager insist.
    int placements = 0;
    static constexpr int maxPlacements = 8;
};
