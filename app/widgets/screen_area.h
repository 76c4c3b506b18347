#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// The available geometry of the screen a widget's window is on. Its screen is the one its native
// window was made on (before that, its parent window's; the primary screen's when neither is
// known); where that screen shares a desktop with others, the one of them that holds the largest
// part of the window once it is placed, or of its parent window before that.
QRect availableScreenArea(const QWidget *widget);

// A frame as the window system reports it, where it lies around the window; none where it does
// not (a negative margin: while a window manager takes a window in, it may report such a frame).
QMargins knownFrameMargins(const QMargins &reported);

// The frame a window's window manager puts around it: once the window is shown and framed, its
// own; before that, as the window manager tells it will be, else like its parent window's (none
// without a window manager).
QMargins windowFrameMargins(const QWidget *window);

// A window's rectangle with its frame (title bar and borders) on the screen.
QRect windowFrame(const QWidget *window);

// rect moved, and shrunk where it is larger (yet never below minimum), so that it lies inside
// area as far as minimum allows.
QRect keptInside(const QRect &rect, const QRect &area, const QSize &minimum = QSize());

// Moves a window, and shrinks it where it is larger, so that its frame lies inside the
// available area of its screen; a window made smaller leaves the area's last row of pixels
// free, as largestClientSize does.
void keepWindowOnScreen(QWidget *window);

// keepWindowOnScreen once the window manager has given a shown window a frame other than the
// one it was kept with: the room its screen leaves it has changed.
void keepFramedWindowOnScreen(QWidget *window);

// Moves a window down where its frame's top (its title bar) lies above the available area of its
// screen; it keeps its place otherwise, also partly off the screen.
void keepTitleBarOnScreen(QWidget *window);

// After the program made a shown window larger (from oldSize): keeps it on its screen when it lay
// wholly inside the screen before; a window the user left partly off the screen is left there.
void keepGrownWindowOnScreen(QWidget *window, const QSize &oldSize);

// The geometry a window takes at size for its frame to stand centred on centre.
QRect centredGeometry(const QWidget *window, const QSize &size, const QPoint &centre);

// Places a window over the middle of its parent window, when that is shown.
void placeOverParent(QWidget *window);

// The largest size a window's client area can take on its screen: the available area less the
// window's frame, one pixel shorter than the area, since window managers maximise a window whose
// frame fills the whole area (xfwm4).
QSize largestClientSize(const QWidget *window);
