// Under a real X server: the errors Qt logs of requests on windows that went away.

#include "app/log/debug_log.h"
#include "app/log/x_error_filter.h"
#include "common/event_loop.h"
#include "debug_log_lines.h"

#include <QGuiApplication>
#include <QX11Info>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// A window made and taken down again on the connection, which names nothing from then on.
xcb_window_t goneWindow(xcb_connection_t *connection)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_destroy_window(connection, window);
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return window;
}

// Asks the X server where a window is as Qt asks it: unchecked, so that an error comes as an event
// to Qt's own handling.
void translateAsQtDoes(xcb_connection_t *connection, xcb_window_t window)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    free(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates_unchecked(connection, window, root, 0, 0), nullptr));
}

// The rule on Qt's lines: a BadWindow outside the program's own range of ids is another
// client's window gone; one inside it, other errors and other lines are kept.
TEST(XErrorFilter, OnlyABadWindowOfAnotherClientsWindowIsLeftOut)
{
    const quint32 base = 0x400000, mask = 0x1fffff;
    const struct
    {
        const char *line;
        bool left;
    } cases[] = {
        {"QXcbConnection: XCB error: 3 (BadWindow), sequence: 1312, resource id: 2098354, major code: 40 "
         "(TranslateCoords), minor code: 0", true},
        {"QXcbConnection: XCB error: 3 (BadWindow), sequence: 88, resource id: 6291457, major code: 12 "
         "(ConfigureWindow), minor code: 0", true},
        {"QXcbConnection: XCB error: 3 (BadWindow), sequence: 1312, resource id: 4194313, major code: 40 "
         "(TranslateCoords), minor code: 0", false},
        {"QXcbConnection: XCB error: 8 (BadMatch), sequence: 70, resource id: 2098354, major code: 42 "
         "(SetInputFocus), minor code: 0", false},
        {"QXcbConnection: XCB error: 3 (BadWindow), sequence: 1, resource id: x, major code: 40", false},
        {"Analysis window: 800x336 reported", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isForeignWindowGone(QString::fromLatin1(c.line), base, mask), c.left) << c.line;
}

// Qt's line of a request on another client's window that went away (a window manager's frame)
// does not reach the debug log; that of one on a window of the program's own does.
TEST(XErrorFilter, ADebugLogLeavesOutOtherClientsWindowsThatWent)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    installDebugLog();
    setDebugLogLevel(1);
    xcb_connection_t *own = QX11Info::connection();
    xcb_connection_t *other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_window_t othersGone = goneWindow(other);
    const xcb_window_t ownGone = goneWindow(own);
    translateAsQtDoes(own, othersGone);
    translateAsQtDoes(own, ownGone);
    // The X server answers in order: once the second error is in, the first was handled.
    const QString ownLine = QStringLiteral("resource id: %1,").arg(ownGone);
    EXPECT_TRUE(processEventsUntil([&] { return debugLogLinesNow().filter(ownLine).size() == 1; }, 10000)) << debugLogLinesNow().join('\n').toStdString();
    EXPECT_TRUE(debugLogLinesNow().filter(QStringLiteral("resource id: %1,").arg(othersGone)).isEmpty())
        << debugLogLinesNow().join('\n').toStdString();
    EXPECT_EQ(debugLogLinesNow().filter(QStringLiteral("BadWindow")).size(), 1) << debugLogLinesNow().join('\n').toStdString();
    xcb_disconnect(other);
    shutDownDebugLog();
}

} // namespace
