// Under a real X server with no window manager: the test frames the main window itself, as a
// reparenting window manager does, on a connection of its own, and changes that frame later.

#include "window_fixture.h"

#include "app/widgets/screen_keeper.h"
#include "app/widgets/x11_frame.h"
#include "common/event_loop.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// A window manager of the test's: it puts the program's window into a frame window of its own,
// with a title bar of `title` pixels and borders of one, and changes that frame later.
class TestFrame
{
public:
    explicit TestFrame(xcb_window_t client) : client(client)
    {
        connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection))
            return;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        root = screen->root;
        frame = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, frame, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        // The window's own changes of size, which the frame follows.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, client, XCB_CW_EVENT_MASK, &mask);
    }
    ~TestFrame()
    {
        if (!xcb_connection_has_error(connection))
            xcb_destroy_window(connection, frame);
        sync();
        xcb_disconnect(connection);
    }
    bool ok() const { return !xcb_connection_has_error(connection); }

    // Frames the window where it stands on the screen now.
    void take(const QRect &clientOnScreen, int title)
    {
        const QPoint corner = clientOnScreen.topLeft() - QPoint(1, title);
        place(frame, corner.x(), corner.y(), clientOnScreen.width() + 2, clientOnScreen.height() + title + 1);
        xcb_map_window(connection, frame);
        xcb_reparent_window(connection, client, frame, 1, int16_t(title));
        sync();
    }

    // A taller title bar: the frame grows downwards from where it stands and the window in it is
    // pushed down, as fluxbox does at a style change.
    void retitle(int title)
    {
        const auto geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, client), nullptr);
        const auto outer = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, frame), nullptr);
        place(frame, outer->x, outer->y, geometry->width + 2, geometry->height + title + 1);
        const uint32_t y = uint32_t(title);
        xcb_configure_window(connection, client, XCB_CONFIG_WINDOW_Y, &y);
        std::free(geometry);
        std::free(outer);
        sync();
    }

    // The frame follows the window's size, as a window manager's does.
    void follow()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY) {
                const auto *notify = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
                if (notify->window == client) {
                    const uint32_t size[] = {uint32_t(notify->width + 2), uint32_t(notify->y + notify->height + 1)};
                    xcb_configure_window(connection, frame, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
                    xcb_flush(connection);
                }
            }
            std::free(event);
        }
    }

    xcb_window_t id() const { return frame; }

private:
    void place(xcb_window_t window, int x, int y, int w, int h)
    {
        const uint32_t values[] = {uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h)};
        xcb_configure_window(connection, window,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
    }
    void sync() { std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }

    xcb_connection_t *connection = nullptr;
    xcb_window_t root = XCB_NONE, client = XCB_NONE, frame = XCB_NONE;
};

} // namespace

// A window manager that changes a window's frame later moves the window inside it, the frame
// staying where it was: that move is the window manager's, not the user's, and the window, which
// filled the screen in its frame, is made smaller so that the taller frame lies on the screen too.
TEST_F(WindowTest, AMoveInsideAFrameTheWindowManagerChangedKeepsTheFrameOnTheScreen)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const int title = 20, taller = 46;
    auto w = makeWindow();
    w->setGeometry(QRect(area.left() + 1, area.top() + title, area.width() - 2, area.height() - title - 1));
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    const QRect shown = w->geometry();

    TestFrame frame(xcb_window_t(w->internalWinId()));
    ASSERT_TRUE(frame.ok());
    frame.take(shown, title);
    ASSERT_TRUE(processEventsUntil(
        [&] {
            frame.follow();
            const std::optional<X11Frame> read = x11FrameOf(w.get());
            return read && read->id == frame.id() && w->windowHandle()->isExposed() &&
                   OMBR_ScreenKeeper::settled(w.get());
        },
        10000));
    // Settled in its frame on the screen, where it was shown.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(w->geometry(), shown);

    frame.retitle(taller);
    const auto frameOnScreen = [&] {
        frame.follow();
        const std::optional<X11Frame> read = x11FrameOf(w.get());
        return read && read->margins.top() == taller && w->geometry() == read->client &&
               area.contains(read->client.marginsAdded(read->margins));
    };
    EXPECT_TRUE(processEventsUntil(frameOnScreen, 10000))
        << "window at " << w->y() << ", " << w->height() << " px tall, in a frame with a " << taller
        << "-px title bar on a screen " << area.height() << " px tall";
    // Moved down by the window manager only, not left or right.
    EXPECT_EQ(w->geometry().x(), shown.x());
}
