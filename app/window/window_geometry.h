#pragma once

#include <QPoint>
#include <QRect>

// Whether a stored window rectangle can be used: more than 100 wide and overlapping some
// screen's available area by more than 30 x 30 pixels.
bool isUsableGeometry(const QRect &r);

// Where the main window goes without a usable stored position: (50, 10) when the primary
// screen's available area is 1024 or less high (or there is no screen), else (100, 100).
QPoint defaultWindowPosition();
