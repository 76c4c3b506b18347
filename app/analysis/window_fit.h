#pragma once

#include <QSize>
#include <QVector>

// What sizes a window that grows with its contents.
struct WindowFit
{
    // Its size now.
    QSize current;
    // The size its contents want.
    QSize wanted;
    // The largest size its screen gives it.
    QSize room;
    // Whether the user resized it during this run of the program.
    bool userResized = false;
    // The size all its contents take (every row of a list): a window taller than that shows only
    // empty space below them. An invalid size: no such bound.
    QSize all;
};

// The size the window takes: in each direction it grows towards what its contents want, as far
// as its screen's room allows, and never shrinks, but for a height beyond what all its contents
// take; a window the user resized keeps its size.
QSize fittedWindowSize(const WindowFit &fit);

// Tells which of the sizes the window system reports for a shown window are resizes of the
// user's: not those that answer the program's own requests (late, a pixel off where the window
// is scaled to the screen's pixels, or cut down by the window manager), nor those the window
// manager makes on its own while it maps the window (before the window is first exposed) or for
// a state of its own (maximised or full screen, or just out of one).
class ResizeJudge
{
public:
    // The window is shown at that size: nothing the program asked for before is outstanding.
    void shown(const QSize &size);
    // The program asked for a size.
    void asked(const QSize &size);
    // The window went into or out of a state the window manager sizes it for.
    void managedStateChanged();

    struct Report
    {
        QSize size;
        // Whether the window system has shown the window (its first expose came).
        bool exposed = true;
        // Whether it is in a state the window manager sizes it for.
        bool managedState = false;
    };
    // Whether the reported size is the user's.
    bool isUsersResize(const Report &report);

private:
    QVector<QSize> outstanding;
    QSize reported;
    bool afterStateChange = false;
    // The size the window had before the window manager last sized it for a state of its own:
    // the size it gives back when the window leaves that state.
    QSize beforeManaged;
    bool managed = false;
};
