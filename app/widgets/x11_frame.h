#pragma once

#include <QMargins>
#include <QRect>
#include <optional>

class QWidget;

// The frame a reparenting window manager keeps around a shown window under X: the root window's
// child that holds the window's native window. Its geometry is right at once, where the frame
// extents the window manager sets can lag (fluxbox sets them only at the next style change).
struct X11Frame
{
    // The frame window's id, the margins it leaves around the window (its border included), and
    // the window's own place on the screen as the X server has it now.
    quint32 id = 0;
    QMargins margins;
    QRect client;

    bool operator==(const X11Frame &other) const
    {
        return id == other.id && margins == other.margins && client == other.client;
    }
};

// The window's frame as the X server has it; none off X, before the window manager has
// reparented the window, for a window that went, or where the device pixels are not the
// window's own (a scaled screen).
std::optional<X11Frame> x11FrameOf(const QWidget *window);

// The frame to take for a window whose window manager reports the frame `reported`: the frame
// window's where it holds the window at a larger offset (a taller title bar or wider borders), as
// after a style change whose frame extents lag, or a shorter title bar in the same borders where
// the window stands where the program knows it (a style change back); else the report, also where
// the report is ahead of the frame window. The frame window's right and bottom edges are taken only while the window
// stands where the program knows it: between the window manager's change to a frame's size and
// to the window's, they are half changed.
QMargins laterFrameMargins(const X11Frame &frame, const QRect &known, const QMargins &reported);

// Whether the window manager changed a window's frame between two readings of it: another frame
// window, other margins, or the same frame window with its outer corner where it was (a window
// that moved meanwhile moved inside it, as a taller title bar pushes it down). The user moves a
// window with its frame, and changes neither; two readings alike tell no change.
bool windowManagerReframed(const X11Frame &before, const X11Frame &now);

// The frame the window manager will put around a window it has not framed yet, as it tells where
// asked (_NET_REQUEST_FRAME_EXTENTS, answered with the window's frame extents): the program can
// size a window to fit the screen in its frame before the window manager maps it, and never asks
// for the whole screen (which window managers take for a window without a frame that fills the
// screen). Asked once per native window; none off X, before the native window is made, where the
// window manager tells no frame this way, or has not told within a bound.
std::optional<QMargins> x11FrameToCome(const QWidget *window);

// Has the X server tell the application of every change to the frame window's geometry (a
// ConfigureNotify through Qt's connection, seen by a native event filter).
void watchX11Frame(quint32 frame);
