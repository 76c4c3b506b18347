#pragma once

#include "app/widgets/screen_keeper.h"
#include "common/event_loop.h"

#include <QCoreApplication>
#include <QRect>
#include <QWidget>
#include <QWindow>

// A window's new geometry as it comes when the user drags the window or its edge, once the
// window has settled after its show: the native window is changed, and the widget hears of it
// from the window system (a spontaneous move and resize), as of any change the user makes.
// Returns whether the widget took the geometry.
inline bool userSetsGeometry(QWidget *window, const QRect &geometry)
{
    QWindow *native = window->windowHandle();
    if (!native || !processEventsUntil([&] { return OMBR_ScreenKeeper::settled(window); }, 10000))
        return false;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    native->setGeometry(geometry);
    return processEventsUntil([&] { return window->geometry() == geometry; }, 5000);
}
