#include "app/analysis/window_fit.h"

#include <gtest/gtest.h>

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

} // namespace
