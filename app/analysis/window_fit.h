#pragma once

#include <QSize>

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
