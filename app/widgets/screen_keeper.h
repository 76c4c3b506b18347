#pragma once

#include <QObject>
#include <functional>

class QWidget;

// Keeps every window and dialog of the application wholly inside the available area of the
// screen it is on, frame (title bar and borders) included. A window shown for the first time
// without a place of its own opens over the middle of its parent window; every window shown is
// raised above the program's other windows and kept on its screen, once more after the call that
// showed it (which may still move it), again whenever the program makes it larger, and again when
// the window manager has framed it, which comes after the show. What the user does to a window (a
// move, a resize, also partly off the screen) is left as it is.
class OMBR_ScreenKeeper : public QObject
{
public:
    explicit OMBR_ScreenKeeper(QObject *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Runs how, which moves or resizes window; then, where the window's frame is not the one it
    // was last kept with, places and keeps it again with the frame it has, and notes that.
    void keep(QWidget *window, const std::function<void()> &how);

    // A window still where the keeper placed it over its parent is placed there again (at its
    // size and frame now); then keepOnScreen keeps it on its screen.
    void placeAgain(QWidget *window, void (*keepOnScreen)(QWidget *));

    // Set while the keeper itself moves or resizes a window.
    bool adjusting = false;
};
