#pragma once

#include <QObject>

// Keeps every window and dialog of the application wholly inside the available area of the
// screen it is on. A window shown for the first time without a place of its own opens over the
// middle of its parent window; every window shown is raised above the program's other windows
// and kept on its screen, once more after the call that showed it (which may still move it), and
// again whenever the program makes it larger. What the user does to a window (a move, a resize,
// also partly off the screen) is left as it is.
class OMBR_ScreenKeeper : public QObject
{
public:
    explicit OMBR_ScreenKeeper(QObject *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Set while the keeper itself moves or resizes a window.
    bool adjusting = false;
};
