#include "app/widgets/x11_frame.h"

#include <QWidget>
#include <QWindow>
#include <QX11Info>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// A reply, freed with it; null where the request failed (the window went, say): the error comes
// with the reply, so Qt never logs it.
template <typename Reply> using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply> Owned<Reply> owned(Reply *reply, xcb_generic_error_t *error)
{
    std::free(error);
    return Owned<Reply>(reply, &std::free);
}

// Window managers nest a window a few windows deep at most.
constexpr int maxDepth = 16;

} // namespace

std::optional<X11Frame> x11FrameOf(const QWidget *window)
{
    const QWindow *handle = window->windowHandle();
    if (!handle || !window->isVisible() || !QX11Info::isPlatformX11() || handle->devicePixelRatio() != 1.0)
        return std::nullopt;
    xcb_connection_t *connection = QX11Info::connection();
    const xcb_window_t client = xcb_window_t(window->internalWinId());
    if (!connection || !client)
        return std::nullopt;

    // Up the tree to the root's child.
    xcb_window_t frame = client;
    xcb_window_t root = XCB_NONE;
    for (int depth = 0;; ++depth) {
        if (depth == maxDepth)
            return std::nullopt;
        xcb_generic_error_t *error = nullptr;
        const auto tree = owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, frame), &error), error);
        if (!tree)
            return std::nullopt;
        root = tree->root;
        if (tree->parent == tree->root || tree->parent == XCB_NONE)
            break;
        frame = tree->parent;
    }
    // Not reparented (yet): no frame window to read.
    if (frame == client)
        return std::nullopt;

    const auto frameCookie = xcb_get_geometry(connection, frame);
    const auto clientCookie = xcb_get_geometry(connection, client);
    const auto placeCookie = xcb_translate_coordinates(connection, client, root, 0, 0);
    xcb_generic_error_t *error = nullptr;
    const auto frameGeometry = owned(xcb_get_geometry_reply(connection, frameCookie, &error), error);
    error = nullptr;
    const auto clientGeometry = owned(xcb_get_geometry_reply(connection, clientCookie, &error), error);
    error = nullptr;
    const auto place = owned(xcb_translate_coordinates_reply(connection, placeCookie, &error), error);
    if (!frameGeometry || !clientGeometry || !place)
        return std::nullopt;

    // An X window's place is its border's outer corner; its size is inside the border.
    const int border = frameGeometry->border_width;
    const QRect outer(frameGeometry->x, frameGeometry->y, frameGeometry->width + 2 * border,
                      frameGeometry->height + 2 * border);
    const QRect inner(place->dst_x, place->dst_y, clientGeometry->width, clientGeometry->height);
    const QMargins margins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                           outer.bottom() - inner.bottom());
    if (margins.left() < 0 || margins.top() < 0 || margins.right() < 0 || margins.bottom() < 0)
        return std::nullopt;
    return X11Frame{frame, margins, inner};
}

QMargins laterFrameMargins(const X11Frame &frame, const QRect &known, const QMargins &reported)
{
    // The window's offset in its frame is always current: the window moves with its frame. Its
    // size is not while the window manager resizes the frame and the window in two steps. Of a
    // frame and a report that disagree the larger is taken: the window manager may set either
    // first, and a window kept on the screen with the larger frame is kept with the other too.
    const bool offsetGrew = frame.margins.left() > reported.left() || frame.margins.top() > reported.top();
    if (!offsetGrew)
        return reported;
    const QMargins outer(std::max(frame.margins.left(), reported.left()), std::max(frame.margins.top(), reported.top()),
                         reported.right(), reported.bottom());
    if (frame.client != known)
        return outer;
    return QMargins(outer.left(), outer.top(), frame.margins.right(), frame.margins.bottom());
}

bool windowManagerReframed(const X11Frame &before, const X11Frame &now)
{
    const auto corner = [](const X11Frame &f) { return f.client.topLeft() - QPoint(f.margins.left(), f.margins.top()); };
    return before.id != now.id || before.margins != now.margins || corner(before) == corner(now);
}

void watchX11Frame(quint32 frame)
{
    if (!QX11Info::isPlatformX11() || !frame)
        return;
    xcb_connection_t *connection = QX11Info::connection();
    if (!connection)
        return;
    // Our own event mask on another client's window: the window manager's stays as it is. An
    // error (the frame went meanwhile) is dropped rather than logged.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    const xcb_void_cookie_t cookie = xcb_change_window_attributes_checked(connection, frame, XCB_CW_EVENT_MASK, &mask);
    xcb_discard_reply(connection, cookie.sequence);
    xcb_flush(connection);
}
