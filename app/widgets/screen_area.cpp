#include "app/widgets/screen_area.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

QRect availableScreenArea(const QWidget *widget)
{
    QScreen *screen = nullptr;
    if (widget) {
        const QWidget *window = widget->window();
        if (window->windowHandle() && window->isVisible())
            screen = window->windowHandle()->screen();
        else if (const QWidget *parent = window->parentWidget())
            screen = QGuiApplication::screenAt(parent->window()->geometry().center());
    }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QRect availableAreaUnder(const QRect &rect)
{
    QRect best;
    qint64 bestOverlap = 0;
    for (const QScreen *screen : QGuiApplication::screens()) {
        const QRect overlap = screen->availableGeometry().intersected(rect);
        const qint64 size = qint64(overlap.width()) * overlap.height();
        if (!overlap.isEmpty() && size > bestOverlap) {
            bestOverlap = size;
            best = screen->availableGeometry();
        }
    }
    if (best.isNull()) {
        if (const QScreen *primary = QGuiApplication::primaryScreen())
            best = primary->availableGeometry();
    }
    return best;
}

QRect keptInside(const QRect &rect, const QRect &area)
{
    if (area.isEmpty())
        return rect;
    QRect r(rect.topLeft(), rect.size().boundedTo(area.size()));
    r.moveLeft(std::clamp(r.left(), area.left(), area.right() + 1 - r.width()));
    r.moveTop(std::clamp(r.top(), area.top(), area.bottom() + 1 - r.height()));
    return r;
}
