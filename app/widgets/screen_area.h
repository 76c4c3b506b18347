#pragma once

#include <QRect>
#include <QSize>

class QWidget;

// The available geometry of the screen that shows widget's window, or of the screen under the
// centre of its parent window before it is shown; the primary screen's when neither is known.
QRect availableScreenArea(const QWidget *widget);

// The available geometry of the screen that holds the largest part of rect; the primary
// screen's when no screen holds any of it.
QRect availableAreaUnder(const QRect &rect);

// rect moved, and shrunk where it is larger (yet never below minimum), so that it lies inside
// area as far as minimum allows.
QRect keptInside(const QRect &rect, const QRect &area, const QSize &minimum = QSize());

// Moves a window, and shrinks it where it is larger, so that its frame lies inside the
// available area of the screen that holds most of it.
void keepWindowOnScreen(QWidget *window);

// The largest size a window's client area can take on its screen: the available area less the
// window's frame.
QSize largestClientSize(const QWidget *window);
