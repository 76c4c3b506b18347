#include "app/widgets/screen_area.h"

#include "app/widgets/screen_keeper.h"
#include "app/widgets/x11_frame.h"

#include <QGuiApplication>
#include <QLayout>
#include <QMargins>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace {

const QWidget *parentWindow(const QWidget *window)
{
    return window->parentWidget() ? window->parentWidget()->window() : nullptr;
}

// The screen a window's native window was made on, or its parent window's.
QScreen *screenOf(const QWidget *window)
{
    for (const QWidget *w = window; w; w = parentWindow(w))
        if (const QWindow *handle = w->windowHandle())
            if (QScreen *screen = handle->screen())
                return screen;
    return QGuiApplication::primaryScreen();
}

bool placed(const QWidget *window)
{
    return window->isVisible() || window->testAttribute(Qt::WA_Moved);
}

// Whether the window system has shown the window: a window manager frames it only then.
bool framed(const QWidget *window)
{
    const QWindow *handle = window->windowHandle();
    return handle && handle->isExposed();
}

QMargins ownFrameMargins(const QWidget *window)
{
    // The native window's are current (but where the window manager changed the frame later and
    // the frame extents it reports lag: the frame window's); the widget's are those of its last
    // move or resize.
    if (const QWindow *handle = window->windowHandle()) {
        if (window->isVisible()) {
            if (const std::optional<QMargins> lagging = OMBR_ScreenKeeper::laggingFrame(window))
                return *lagging;
            return handle->frameMargins();
        }
    }
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                    frame.bottom() - client.bottom());
}

QSize marginSize(const QMargins &m)
{
    return QSize(m.left() + m.right(), m.top() + m.bottom());
}

// The largest frame the program gives a window in a screen's available area: all of it but its
// last row of pixels. A window manager maximises a window mapped with a frame that fills the
// whole work area (xfwm4, which then takes its borders away), and the program asks for no
// maximised window.
QSize largestFrameSize(const QRect &area)
{
    return QSize(area.width(), std::max(0, area.height() - 1));
}

} // namespace

QMargins knownFrameMargins(const QMargins &reported)
{
    const bool around = reported.left() >= 0 && reported.top() >= 0 && reported.right() >= 0 && reported.bottom() >= 0;
    return around ? reported : QMargins();
}

QMargins windowFrameMargins(const QWidget *window)
{
    const QMargins margins = knownFrameMargins(ownFrameMargins(window));
    if (!margins.isNull() || framed(window))
        return margins;
    // Until the window system has shown a window it has no frame yet. Once it is to be shown, the
    // window manager tells the frame it will give (a parent's can be another: a maximised
    // window's has no borders); else it will take one like its parent's, as a window manager
    // frames a program's windows alike (none without a window manager).
    if (window->isVisible())
        if (const std::optional<QMargins> toCome = x11FrameToCome(window))
            return *toCome;
    const QWidget *parent = parentWindow(window);
    if (parent && parent->isVisible())
        return windowFrameMargins(parent);
    return margins;
}

QRect windowFrame(const QWidget *window)
{
    return window->geometry().marginsAdded(windowFrameMargins(window));
}

QRect availableScreenArea(const QWidget *widget)
{
    if (!widget)
        return QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry() : QRect();
    const QWidget *window = widget->window();
    QScreen *own = screenOf(window);
    if (!own)
        return QRect();
    QRect where;
    if (placed(window))
        where = windowFrame(window);
    else if (const QWidget *parent = parentWindow(window))
        where = windowFrame(parent);
    // Screens of one desktop share its coordinates; a screen of another desktop (another X
    // screen) has coordinates of its own and is never the window's.
    QRect best = own->availableGeometry();
    qint64 bestOverlap = 0;
    for (const QScreen *screen : own->virtualSiblings()) {
        const QRect overlap = screen->availableGeometry().intersected(where);
        const qint64 size = qint64(overlap.width()) * overlap.height();
        if (!overlap.isEmpty() && size > bestOverlap) {
            bestOverlap = size;
            best = screen->availableGeometry();
        }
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

void keepWindowOnScreen(QWidget *window)
{
    const QMargins margins = windowFrameMargins(window);
    const QRect frame = window->geometry().marginsAdded(margins);
    const QRect area = availableScreenArea(window);
    // A minimum set beyond the screen (a width in letters at a large font) gives way to it, down
    // to what the layout needs.
    const QSize room = largestFrameSize(area) - marginSize(margins);
    const QSize least = window->layout() ? window->layout()->totalMinimumSize() : QSize(0, 0);
    const QSize minimum = window->minimumSize().boundedTo(room).expandedTo(least);
    if (!area.isEmpty() && minimum != window->minimumSize())
        window->setMinimumSize(minimum);
    const QSize frameMinimum = window->minimumSize() + marginSize(margins);
    // A window made smaller for the area takes no more than the largest frame, and is then moved
    // no further than that size needs; one that fills the area as it stands (maximised by the
    // window manager or the user) keeps its size.
    QRect wanted = frame;
    if (!area.isEmpty() && (frame.width() > area.width() || frame.height() > area.height()))
        wanted.setSize(frame.size().boundedTo(largestFrameSize(area)));
    const QRect inside = keptInside(wanted, area, frameMinimum);
    if (inside != frame)
        window->setGeometry(inside.marginsRemoved(margins));
}

void keepFramedWindowOnScreen(QWidget *window)
{
    // Sizes measured against the room the screen leaves (scrolled controls) are measured again.
    for (QWidget *child : window->findChildren<QWidget *>())
        if (child->window() == window)
            child->updateGeometry();
    keepWindowOnScreen(window);
}

void keepTitleBarOnScreen(QWidget *window)
{
    const QRect area = availableScreenArea(window);
    const int above = area.top() - windowFrame(window).top();
    if (!area.isEmpty() && above > 0)
        window->setGeometry(window->geometry().translated(0, above));
}

void keepGrownWindowOnScreen(QWidget *window, const QSize &oldSize)
{
    const QSize size = window->size();
    if (size.width() <= oldSize.width() && size.height() <= oldSize.height())
        return;
    const QRect frame = windowFrame(window);
    const QRect before(frame.topLeft(), frame.size() - (size - oldSize));
    if (availableScreenArea(window).contains(before))
        keepWindowOnScreen(window);
}

QRect centredGeometry(const QWidget *window, const QSize &size, const QPoint &centre)
{
    const QMargins margins = windowFrameMargins(window);
    const QSize frame = size + marginSize(margins);
    const QPoint topLeft(centre.x() - frame.width() / 2, centre.y() - frame.height() / 2);
    return QRect(topLeft + QPoint(margins.left(), margins.top()), size);
}

void placeOverParent(QWidget *window)
{
    const QWidget *parent = parentWindow(window);
    if (!parent || !parent->isVisible())
        return;
    window->setGeometry(centredGeometry(window, window->size(), windowFrame(parent).center()));
}

QSize largestClientSize(const QWidget *window)
{
    const QWidget *w = window->window();
    return largestFrameSize(availableScreenArea(w)) - marginSize(windowFrameMargins(w));
}
