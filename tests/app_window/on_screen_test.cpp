#include "window_fixture.h"

#include "app/preferences/settings.h"
#include "app/widgets/content_area.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

namespace {

// The rectangle of a widget in screen coordinates.
QRect onScreen(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

} // namespace

// A stored position from a larger screen, or a large base font, never leaves part of the main
// window (and its button row) off the screen: the window is moved inside the available area and
// shrunk only where it is larger than that area.
TEST_F(WindowTest, TheWindowStaysWhollyInsideTheScreensAvailableArea)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case
    {
        const char *name;
        QRect stored; // null: nothing stored
    };
    const Case cases[] = {
        {"nothing stored", QRect()},
        {"stored top left", QRect(area.left() + 20, area.top() + 15, 500, 400)},
        // From a 1920 x 1080 screen: the corner lies on this one, the window would not.
        {"stored lower right on a larger screen", QRect(area.right() - 100, area.bottom() - 60, 1200, 900)},
        {"stored above and left of the screen", QRect(area.left() - 400, area.top() - 300, 1200, 900)},
    };
    for (const int font : {8, 12, 18}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(font) + " pt");
            {
                OMBR_Settings store;
                store.clear();
                store.setValue("StandardFontSize", font);
                if (!c.stored.isNull())
                    store.setValue("MainWinGeometry", c.stored);
            }
            auto w = makeWindow();
            const QSize built = w->size();
            w->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
            QCoreApplication::sendPostedEvents();
            w->programInit();
            const QRect frame = w->frameGeometry();
            EXPECT_TRUE(area.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " "
                                              << frame.width() << "x" << frame.height();
            // Shrunk only where it is larger than the area; where the controls scroll up and
            // down, wider by the scroll bar as far as the area allows.
            const QScrollBar *bar = w->findChild<OMBR_ContentArea *>()->verticalScrollBar();
            const int barWidth = bar->isVisible() ? bar->sizeHint().width() : 0;
            EXPECT_EQ(w->width(), std::min(built.width() + barWidth, area.width() - (frame.width() - w->width())));
            EXPECT_EQ(w->height(), std::min(built.height(), area.height() - (frame.height() - w->height())));
            for (const QPushButton *b : {w->analyzeButton, w->analyzeConvertButton, w->quitButton}) {
                EXPECT_TRUE(b->isVisible()) << b->text().toStdString();
                EXPECT_TRUE(area.contains(onScreen(b))) << b->text().toStdString();
                EXPECT_TRUE(w->rect().contains(QRect(b->mapTo(w.get(), QPoint(0, 0)), b->size())))
                    << b->text().toStdString();
            }
            // A stored corner that leaves room for the window is kept.
            if (c.stored.isNull())
                continue;
            const QPoint frameOffset = w->geometry().topLeft() - frame.topLeft();
            if (area.contains(QRect(c.stored.topLeft() - frameOffset, frame.size())))
                EXPECT_EQ(w->geometry().topLeft(), c.stored.topLeft());
        }
    }
}
