#include "app/widgets/screen_area.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <QMargins>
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

QRect keptInside(const QRect &rect, const QRect &area, const QSize &minimum)
{
    if (area.isEmpty())
        return rect;
    QRect r(rect.topLeft(), rect.size().boundedTo(area.size()).expandedTo(minimum));
    r.moveLeft(std::max(area.left(), std::min(r.left(), area.right() + 1 - r.width())));
    r.moveTop(std::max(area.top(), std::min(r.top(), area.bottom() + 1 - r.height())));
    return r;
}

namespace {

QMargins frameMargins(const QWidget *window)
{
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
                           frame.right() - client.right(), frame.bottom() - client.bottom());
    // Before its first show a window has no frame yet: it will take one like its parent's.
    const QWidget *parent = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    if (margins.isNull() && !window->isVisible() && parent && parent->isVisible())
        return frameMargins(parent);
    return margins;
}

} // namespace

void keepWindowOnScreen(QWidget *window)
{
    const QRect frame = window->frameGeometry();
    const QMargins margins = frameMargins(window);
    const QRect area = availableAreaUnder(frame);
    // A minimum set beyond the screen (a width in letters at a large font) gives way to it, down
    // to what the layout needs.
    const QSize room = area.size() - QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    const QSize least = window->layout() ? window->layout()->totalMinimumSize() : QSize(0, 0);
    const QSize minimum = window->minimumSize().boundedTo(room).expandedTo(least);
    if (!area.isEmpty() && minimum != window->minimumSize())
        window->setMinimumSize(minimum);
    const QSize frameMinimum = window->minimumSize()
        + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    const QRect inside = keptInside(frame, area, frameMinimum);
    if (inside != frame)
        window->setGeometry(inside.marginsRemoved(margins));
}

QSize largestClientSize(const QWidget *window)
{
    const QWidget *w = window->window();
    const bool placed = w->isVisible() || w->testAttribute(Qt::WA_Moved);
    const QRect area = placed ? availableAreaUnder(w->frameGeometry()) : availableScreenArea(w);
    const QMargins m = frameMargins(w);
    return area.size() - QSize(m.left() + m.right(), m.top() + m.bottom());
}
