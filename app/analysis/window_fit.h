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
};

// The size the window takes: in each direction it grows towards what its contents want, as far
// as its screen's room allows, and never shrinks; a window the user resized keeps its size.
QSize fittedWindowSize(const WindowFit &fit);
