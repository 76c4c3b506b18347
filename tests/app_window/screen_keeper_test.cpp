// The screen keeper's rules for a window the window system moves or reframes after its show, as
// plain functions and on a real window of the program.
#include "window_fixture.h"

#include "app/widgets/geometry_requests.h"
#include "app/widgets/screen_area.h"
#include "app/widgets/screen_keeper.h"
#include "app/widgets/x11_frame.h"
#include "common/event_loop.h"
#include "common/window_system.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <utility>
#include <vector>

namespace {

std::string shown(const QMargins &m)
{
    return std::to_string(m.left()) + "," + std::to_string(m.top()) + "," + std::to_string(m.right()) + "," +
           std::to_string(m.bottom());
}

} // namespace

TEST(ScreenKeeperRules, AFrameNotAroundTheWindowCountsAsNone)
{
    const struct
    {
        QMargins reported, known;
    } cases[] = {
        {QMargins(4, 24, 4, 4), QMargins(4, 24, 4, 4)},
        {QMargins(0, 20, 0, 0), QMargins(0, 20, 0, 0)},
        {QMargins(), QMargins()},
        // Reported while the window manager reparents: the window's place taken for the frame's.
        {QMargins(-132, 24, 4, 4), QMargins()},
        {QMargins(4, -26, 4, 4), QMargins()},
        {QMargins(4, 24, -1, 4), QMargins()},
        {QMargins(4, 24, 4, -4), QMargins()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(knownFrameMargins(c.reported), c.known) << shown(c.reported);
}

// The frame window read against the window manager's report: taken where it holds the window at
// a larger offset (the report lags a style change), its right and bottom edges only while the
// window stands where the program knows it, and a shorter title bar in the same borders there
// too; the report where it is ahead of the frame window.
TEST(ScreenKeeperRules, AFrameWindowIsTakenWhereTheReportLagsALargerFrame)
{
    const QRect known(100, 80, 600, 400);
    const QMargins reported(2, 26, 2, 7);
    const struct
    {
        const char *name;
        QMargins frame;
        QRect client;
        QMargins taken;
    } cases[] = {
        {"the same frame", reported, known, reported},
        {"a taller title bar the report lags", QMargins(2, 52, 2, 7), known, QMargins(2, 52, 2, 7)},
        {"wider borders the report lags", QMargins(6, 30, 6, 11), known, QMargins(6, 30, 6, 11)},
        {"a shorter title bar the report lags", QMargins(2, 20, 2, 7), known, QMargins(2, 20, 2, 7)},
        {"a shorter title bar, the window still being moved", QMargins(2, 20, 2, 7), known.translated(0, -6),
         reported},
        {"the report ahead of a frame window still being changed", QMargins(1, 12, 1, 3), known, reported},
        {"the frame resized before the window in it", QMargins(2, 26, 5, 31), known, reported},
        {"a taller title bar, the window still being moved", QMargins(2, 52, 9, 9), known.translated(0, 26),
         QMargins(2, 52, 2, 7)},
        {"the window still being resized in the same frame", QMargins(2, 26, 40, 7), QRect(100, 80, 562, 400),
         reported},
    };
    for (const auto &c : cases) {
        X11Frame frame;
        frame.id = 1;
        frame.margins = c.frame;
        frame.client = c.client;
        EXPECT_EQ(laterFrameMargins(frame, known, reported), c.taken) << c.name << ": " << shown(c.taken);
    }
}

// A window that moved while the window manager changed its frame was moved by the window manager:
// a taller title bar pushes it down in a frame that stays where it was (fluxbox), or a new frame
// window takes it in (openbox at a new theme). The user moves the frame, and changes neither.
TEST(ScreenKeeperRules, AMoveThatComesWithAChangedFrameIsTheWindowManagers)
{
    const X11Frame before{7, QMargins(1, 20, 1, 4), QRect(1, 20, 798, 556)};
    const struct
    {
        const char *name;
        X11Frame now;
        bool reframed;
    } cases[] = {
        {"a taller title bar pushes the window down", {7, QMargins(1, 46, 1, 4), QRect(1, 46, 798, 556)}, true},
        {"the frame grown upwards, the window where it was", {7, QMargins(1, 56, 1, 4), QRect(1, 20, 798, 556)},
         true},
        {"the window moved back in the frame grown upwards", {7, QMargins(1, 56, 1, 4), QRect(1, 56, 798, 556)},
         true},
        {"wider borders", {7, QMargins(4, 23, 4, 7), QRect(4, 23, 792, 550)}, true},
        {"a new frame window", {8, QMargins(1, 20, 1, 4), QRect(1, 56, 798, 556)}, true},
        {"the user drags the window", {7, QMargins(1, 20, 1, 4), QRect(401, 20, 798, 556)}, false},
        {"the user drags it a pixel", {7, QMargins(1, 20, 1, 4), QRect(1, 21, 798, 556)}, false},
        {"the user resizes it from its corner", {7, QMargins(1, 20, 1, 4), QRect(1, 20, 700, 500)}, true},
        {"nothing changed", before, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(windowManagerReframed(before, c.now), c.reframed) << c.name;
}

// The window system answers each place and size the program gave a window in turn, late under
// load: a report of any the program asked for is the program's, also after a later request and
// one older than the last answered; one never asked, or asked before it was cleared, is not.
TEST(ScreenKeeperRules, AnAnswerToAnEarlierRequestIsTheProgramsOwn)
{
    const QRect a(1, 46, 798, 303), b(1, 46, 798, 311), c(2, 75, 798, 311), user(200, 90, 798, 311);
    const struct
    {
        const char *name;
        std::vector<QRect> asked;
        std::vector<std::pair<QRect, bool>> reports;
    } cases[] = {
        {"each answered in turn", {a, b, c}, {{a, true}, {b, true}, {c, true}}},
        {"only the last answered", {a, b, c}, {{c, true}, {a, true}}},
        {"an earlier one late, after the last was answered", {a, b, c}, {{a, true}, {c, true}, {b, true}}},
        {"a pixel off where the window is scaled", {a, b}, {{a.adjusted(0, 0, 1, -1), true}, {b, true}}},
        {"a new place and a new size told apart", {a, c}, {{c, true}, {c, true}}},
        {"nothing asked", {}, {{a, false}}},
        {"the user's place", {a, b}, {{user, false}, {b, true}}},
        {"asked twice in a row", {a, a, b}, {{a, true}, {b, true}}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        OMBR_GeometryRequests requests;
        for (const QRect &r : k.asked)
            requests.asked(r);
        int n = 0;
        for (const auto &[reported, answers] : k.reports)
            EXPECT_EQ(requests.answered(reported), answers) << "report " << ++n;
    }
    // An answered request is no longer outstanding, though a late report of it is the program's.
    OMBR_GeometryRequests sizes;
    for (const QRect &r : {a, b, c})
        sizes.asked(r);
    EXPECT_TRUE(sizes.answered(b, false));
    EXPECT_EQ(sizes.requests(), QVector<QRect>{c});
    EXPECT_FALSE(sizes.answers(a));
    EXPECT_TRUE(sizes.answered(a, false));
    EXPECT_EQ(sizes.requests(), QVector<QRect>{c});
    sizes.asked(b);
    EXPECT_EQ(sizes.requests(), (QVector<QRect>{c, b}));
    OMBR_GeometryRequests cleared;
    cleared.asked(a);
    cleared.clear();
    EXPECT_FALSE(cleared.answered(a));
    // No more than a window system leaves unanswered is kept.
    OMBR_GeometryRequests many;
    for (int i = 0; i < 40; ++i)
        many.asked(QRect(i, 0, 100, 100));
    EXPECT_FALSE(many.answered(QRect(0, 0, 100, 100)));
    EXPECT_TRUE(many.answered(QRect(39, 0, 100, 100)));
}

TEST(ScreenKeeperRules, WhatAReportOfTheWindowSystemDoes)
{
    const QMargins none, titled(4, 24, 4, 4), larger(4, 50, 4, 4);
    const struct
    {
        const char *name;
        FrameReport report;
        FrameAnswer answer;
    } cases[] = {
        // exposed, frame, kept frame, moved by the window manager, the user's, where placed, was on the screen
        {"not yet shown: left for later, frame or not", {false, titled, none, false, false, true, true},
         FrameAnswer::LeaveAlone},
        {"not yet shown, moved by the window manager", {false, titled, titled, true, false, false, true},
         FrameAnswer::LeaveAlone},
        {"shown, nothing new", {true, titled, titled, false, false, true, true}, FrameAnswer::LeaveAlone},
        {"framed after the show, still over its parent", {true, titled, none, false, false, true, true},
         FrameAnswer::PlaceOverParentAndKeep},
        {"framed after the show, a place of its own", {true, titled, none, false, false, false, true},
         FrameAnswer::KeepOnScreen},
        {"a larger title later (a new theme)", {true, larger, titled, false, false, false, true},
         FrameAnswer::KeepOnScreen},
        {"moved by the window manager as it maps it", {true, titled, titled, true, false, false, true},
         FrameAnswer::KeepOnScreen},
        {"moved by the window manager, over its parent", {true, titled, titled, true, false, true, true},
         FrameAnswer::PlaceOverParentAndKeep},
        // Its place is the user's, but for a title bar that the larger frame would push over the top.
        {"the user's, partly off the screen, reframed later", {true, larger, titled, false, true, false, false},
         FrameAnswer::KeepTitleBarOnScreen},
        {"the user's, undecorated later", {true, none, titled, false, true, false, false},
         FrameAnswer::KeepTitleBarOnScreen},
        {"the user's, partly off the screen, nothing new", {true, titled, titled, false, true, false, false},
         FrameAnswer::LeaveAlone},
        {"the user's, on the screen, reframed later", {true, larger, titled, false, true, false, true},
         FrameAnswer::KeepOnScreen},
        {"resized by the user where the keeper placed it, reframed later", {true, larger, titled, false, true, true, true},
         FrameAnswer::KeepOnScreen},
    };
    for (const auto &c : cases)
        EXPECT_EQ(int(answerToFrameReport(c.report)), int(c.answer)) << c.name;
}

TEST(ScreenKeeperRules, AMoveIsTheWindowManagersWhileItTakesTheWindowIn)
{
    const qint64 settle = windowManagerSettleMs, hold = windowManagerHoldMs;
    const struct
    {
        qint64 sinceShown, sinceChanged;
        bool exposed, windowManagers;
    } cases[] = {
        {0, 0, false, true},
        {hold - 1, hold - 1, false, true},
        {hold, hold, false, false},
        {100, 100, true, true},
        {settle - 1, settle - 1, true, true},
        {settle, settle, true, false},
        {3000, 10, true, true},
        {hold, 10, true, false},
        {hold + 4000, 0, true, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(takenInByWindowManager(c.sinceShown, c.sinceChanged, c.exposed), c.windowManagers)
            << c.sinceShown << " ms after the show, " << c.sinceChanged << " ms after the last change, "
            << (c.exposed ? "exposed" : "not exposed");
}

// A window system's move of the main window half past the screen's edge: while the window manager
// takes the window in (as it maps it) the window is brought back onto the screen; once it has
// settled, such a move is the user's and stays.
TEST_F(WindowTest, AMoveAtTheMapIsTheWindowManagersALaterOneTheUsers)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    auto w = makeWindow();
    // Placed as a stored geometry places it.
    w->move(area.topLeft());
    w->show();
    // Moved by the window system before it is first shown on the screen.
    ASSERT_FALSE(OMBR_ScreenKeeper::settled(w.get()));
    const QRect off(QPoint(area.right() - w->width() / 2, area.top() + 40), w->size());
    w->windowHandle()->setGeometry(off);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    ASSERT_TRUE(processEventsUntil([&] { return area.contains(w->frameGeometry()); }, 2000))
        << "left at " << w->x() << "," << w->y();

    ASSERT_TRUE(userSetsGeometry(w.get(), off));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(w->geometry(), off);
}

// A window system's move of a pixel, past the screen's edge, while the window manager takes the
// window in (as a border it adds late moves the window): the window is brought back onto the screen.
TEST_F(WindowTest, APixelsMoveAtTheMapIsTheWindowManagersToo)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const struct
    {
        const char *name;
        QPoint by;
    } cases[] = {{"left", QPoint(-1, 0)}, {"up", QPoint(0, -1)}};
    for (const auto &c : cases) {
        auto w = makeWindow();
        w->move(area.topLeft());
        w->show();
        ASSERT_FALSE(OMBR_ScreenKeeper::settled(w.get()));
        w->windowHandle()->setGeometry(w->geometry().translated(c.by));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        EXPECT_TRUE(processEventsUntil([&] { return area.contains(w->frameGeometry()); }, 2000))
            << c.name << ": left at " << w->x() << "," << w->y();
    }
}
