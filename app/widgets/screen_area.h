#pragma once

#include <QRect>

class QWidget;

// The available geometry of the screen that shows widget's window, or of the screen under the
// centre of its parent window before it is shown; the primary screen's when neither is known.
QRect availableScreenArea(const QWidget *widget);

// The available geometry of the screen that holds the largest part of rect; the primary
// screen's when no screen holds any of it.
QRect availableAreaUnder(const QRect &rect);

// rect moved, and shrunk where it is larger, so that it lies inside area.
QRect keptInside(const QRect &rect, const QRect &area);
