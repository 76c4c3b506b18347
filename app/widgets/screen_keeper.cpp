#include "app/widgets/screen_keeper.h"

#include "app/widgets/screen_area.h"

#include <QEvent>
#include <QWidget>

OMBR_ScreenKeeper::OMBR_ScreenKeeper(QObject *parent) : QObject(parent) {}

bool OMBR_ScreenKeeper::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto *w = static_cast<QWidget *>(watched);
    // Menus, tool tips and pop-ups place themselves.
    const Qt::WindowType type = w->windowType();
    if (!w->isWindow() || (type != Qt::Window && type != Qt::Dialog && type != Qt::SplashScreen))
        return false;
    keepWindowOnScreen(w);
    // Posted, so it comes before anything the user does next.
    QMetaObject::invokeMethod(
        w,
        [w] {
            if (w->isVisible())
                keepWindowOnScreen(w);
        },
        Qt::QueuedConnection);
    return false;
}
