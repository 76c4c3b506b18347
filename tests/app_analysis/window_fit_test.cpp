#include "app/analysis/window_fit.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Each direction on its own: the width of a 1920 px screen with a table of 1800 px, the height
// of a 600 px screen with contents of 750 px.
TEST(WindowFit, GrowsTowardsItsContentsWithinTheScreenUnlessTheUserResizedIt)
{
    struct Case
    {
        const char *what;
        QSize current, wanted, room;
        bool userResized;
        QSize fitted;
        QSize all = QSize();
    };
    const Case cases[] = {
        {"narrower than its table: widened to it", {1106, 400}, {1800, 400}, {1916, 1076}, false, {1800, 400}},
        {"a table wider than the screen: as wide as the screen", {900, 400}, {2400, 400}, {1916, 1076}, false, {1916, 400}},
        {"wider than its table: kept", {1500, 400}, {1200, 300}, {1916, 1076}, false, {1500, 400}},
        {"wider than its screen: kept", {2000, 700}, {2400, 800}, {1916, 596}, false, {2000, 700}},
        {"lower than its contents: as high as the screen", {796, 400}, {796, 750}, {796, 596}, false, {796, 596}},
        {"both directions at once", {700, 300}, {900, 500}, {1916, 1076}, false, {900, 500}},
        {"resized by the user, narrower than its table", {900, 400}, {1800, 400}, {1916, 1076}, true, {900, 400}},
        {"resized by the user, lower than its contents", {796, 300}, {796, 750}, {796, 596}, true, {796, 300}},
        // A window of 720 px for three rows that take 330 px with the rest of the window.
        {"taller than all its rows: as high as they are", {1363, 720}, {1363, 330}, {1916, 1076}, false, {1363, 330},
         {1363, 330}},
        {"taller than several of many rows: kept", {1363, 720}, {1363, 450}, {1916, 1076}, false, {1363, 720},
         {1363, 900}},
        {"taller than all its rows, resized by the user: kept", {1363, 720}, {1363, 330}, {1916, 1076}, true,
         {1363, 720}, {1363, 330}},
        {"all its rows higher than the screen: as high as the screen", {796, 700}, {796, 750}, {796, 596}, false,
         {796, 700}, {796, 900}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QSize fitted = fittedWindowSize({c.current, c.wanted, c.room, c.userResized, c.all});
        EXPECT_EQ(fitted.width(), c.fitted.width());
        EXPECT_EQ(fitted.height(), c.fitted.height());
    }
}

// One step of what the window system and the program do to a shown window.
struct Step
{
    enum What { Ask, Report, StateChange } what;
    QSize size;
    bool exposed = true;
    bool managed = false;
    // For a report: whether it is the user's.
    bool users = false;
};

Step ask(int w, int h) { return {Step::Ask, {w, h}}; }
Step report(int w, int h, bool users, bool exposed = true, bool managed = false)
{
    return {Step::Report, {w, h}, exposed, managed, users};
}
Step stateChange() { return {Step::StateChange, {}}; }

// A window shown at 800 x 500: which reported sizes are the user's.
TEST(ResizeJudge, TellsTheUsersResizesFromTheWindowSystemsAnswersAndTheWindowManagersOwn)
{
    struct Case
    {
        const char *what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a size nobody asked for, once shown: the user's", {report(700, 500, true)}},
        {"each asked size answered", {ask(900, 500), report(900, 500, false), ask(1000, 500), report(1000, 500, false)}},
        {"answers a pixel off", {ask(900, 500), report(901, 499, false)}},
        {"the answer told again as the window is first exposed",
         {ask(900, 500), report(900, 500, false, false), report(900, 500, false), report(880, 500, true)}},
        {"a late answer to an earlier request, then the last one",
         {ask(900, 500), ask(1000, 500), report(900, 500, false), report(1000, 500, false)}},
        {"only the last request answered: the earlier ones with it",
         {ask(900, 500), ask(1000, 500), report(1000, 500, false), report(700, 500, true)}},
        {"the window manager cuts the request down",
         {ask(1900, 500), report(1500, 500, false), report(1200, 500, true)}},
        {"after all requests are answered, the user's", {ask(900, 500), report(900, 500, false), report(850, 450, true)}},
        {"before the window is first exposed: the window manager's placement",
         {report(728, 720, false, false), report(700, 500, true)}},
        {"the window manager maximises the window and restores it",
         {stateChange(), report(1920, 1050, false, true, true), stateChange(), report(800, 500, false),
          report(760, 500, true)}},
        {"maximised, the state told after the size", {report(1920, 1050, false, true, true), stateChange(),
                                                     report(800, 500, false), report(760, 500, true)}},
        {"restored before the state is told", {report(1920, 1050, false, true, true), report(800, 500, false),
                                               stateChange(), report(780, 500, false), report(760, 500, true)}},
        {"out of the state at another size: the user's", {report(1920, 1050, false, true, true),
                                                           report(700, 400, true)}},
        {"the size the window has already needs no answer", {ask(800, 500), report(700, 500, true)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResizeJudge judge;
        judge.shown({800, 500});
        int n = 0;
        for (const Step &s : c.steps) {
            ++n;
            switch (s.what) {
            case Step::Ask:
                judge.asked(s.size);
                break;
            case Step::StateChange:
                judge.managedStateChanged();
                break;
            case Step::Report:
                EXPECT_EQ(judge.isUsersResize({s.size, s.exposed, s.managed}), s.users) << "step " << n;
                break;
            }
        }
    }
}

// A new show starts afresh: a request left unanswered before it does not take the user's resize.
TEST(ResizeJudge, ANewShowForgetsWhatWasAskedBefore)
{
    ResizeJudge judge;
    judge.shown({800, 500});
    judge.asked({900, 500});
    judge.shown({900, 500});
    EXPECT_TRUE(judge.isUsersResize({{700, 500}, true, false}));
}

} // namespace
