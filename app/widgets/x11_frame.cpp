#include "app/widgets/x11_frame.h"

#include <QElapsedTimer>
#include <QHash>
#include <QThread>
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

// How long a window manager that tells frames on request may take to tell one: it answers a
// window it has not mapped at once, but a loaded desktop answers late.
constexpr int frameToComeWaitMs = 2000;

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    xcb_generic_error_t *error = nullptr;
    const auto reply = owned(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, false, uint16_t(qstrlen(name)), name), &error),
        error);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A window's frame extents (left, right, top, bottom), where it has them.
std::optional<QMargins> frameExtents(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t extents)
{
    xcb_generic_error_t *error = nullptr;
    const auto cookie = xcb_get_property(connection, false, window, extents, XCB_ATOM_CARDINAL, 0, 4);
    const auto reply = owned(xcb_get_property_reply(connection, cookie, &error), error);
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) != 16)
        return std::nullopt;
    const auto *value = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    // A frame larger than any screen is no frame.
    for (int i = 0; i < 4; ++i)
        if (value[i] > 1u << 14)
            return std::nullopt;
    return QMargins(int(value[0]), int(value[2]), int(value[1]), int(value[3]));
}

// Whether the window manager that runs says it answers _NET_REQUEST_FRAME_EXTENTS.
bool answersFrameRequests(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t request)
{
    const xcb_atom_t supported = atom(connection, "_NET_SUPPORTED");
    for (uint32_t offset = 0; supported != XCB_ATOM_NONE;) {
        xcb_generic_error_t *error = nullptr;
        const auto cookie = xcb_get_property(connection, false, root, supported, XCB_ATOM_ATOM, offset, 1024);
        const auto reply = owned(xcb_get_property_reply(connection, cookie, &error), error);
        if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32)
            return false;
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
        if (std::find(atoms, atoms + count, request) != atoms + count)
            return true;
        if (reply->bytes_after == 0 || count == 0)
            return false;
        offset += uint32_t(count);
    }
    return false;
}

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
    // A shorter title bar in the same borders, the window where the program knows it: the report
    // lags a style change back to a smaller title (fluxbox).
    const bool titleShrank = frame.margins.top() < reported.top() && frame.margins.left() == reported.left() &&
                             frame.margins.right() == reported.right() && frame.margins.bottom() == reported.bottom();
    if (titleShrank && frame.client == known)
        return frame.margins;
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
    if (before.id != now.id || before.margins != now.margins)
        return true;
    // Two readings of a frame nothing changed tell nothing.
    return now.client != before.client && corner(before) == corner(now);
}

std::optional<QMargins> x11FrameToCome(const QWidget *window)
{
    const QWindow *handle = window->windowHandle();
    if (!handle || !QX11Info::isPlatformX11() || handle->devicePixelRatio() != 1.0)
        return std::nullopt;
    xcb_connection_t *connection = QX11Info::connection();
    const xcb_window_t client = xcb_window_t(window->internalWinId());
    if (!connection || !client)
        return std::nullopt;
    // Told once for each native window (or not told): the answer stands until the window is
    // framed, when its frame is read instead.
    static QHash<xcb_window_t, std::optional<QMargins>> told;
    const auto known = told.constFind(client);
    if (known != told.constEnd())
        return *known;
    if (told.size() >= 64)
        told.clear();
    std::optional<QMargins> &answer = told[client];
    const xcb_atom_t extents = atom(connection, "_NET_FRAME_EXTENTS");
    const xcb_atom_t request = atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_window_t root = xcb_window_t(QX11Info::appRootWindow(QX11Info::appScreen()));
    if (extents == XCB_ATOM_NONE || request == XCB_ATOM_NONE)
        return std::nullopt;
    if ((answer = frameExtents(connection, client, extents)))
        return answer;
    if (!answersFrameRequests(connection, root, request))
        return std::nullopt;
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = client;
    message.type = request;
    xcb_send_event(connection, false, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
    QElapsedTimer waited;
    waited.start();
    while (!(answer = frameExtents(connection, client, extents)) && waited.elapsed() < frameToComeWaitMs)
        QThread::msleep(5);
    return answer;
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
