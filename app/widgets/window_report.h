#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <Qt>

// Whether a place or size the window system reports for a window answers the one the program
// asked for: the same, or a pixel off where the window system scales the window to its own
// pixels.
bool answersRequest(const QRect &asked, const QRect &reported);
bool answersRequest(const QSize &asked, const QSize &reported);
bool answersRequest(const QPoint &asked, const QPoint &reported);

// Whether a window in these states is the window manager's to size: maximised or full screen.
bool sizedByWindowManager(Qt::WindowStates states);
