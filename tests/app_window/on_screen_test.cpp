#include "window_fixture.h"

#include "app/preferences/settings.h"
#include "app/widgets/content_area.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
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
            if (area.contains(QRect(c.stored.topLeft() - frameOffset, frame.size()))) {
                EXPECT_EQ(w->geometry().topLeft(), c.stored.topLeft());
            }
        }
    }
}

// Where the group boxes fit across the screen, the window does too, at the automatic font and at
// 8, 12 and 18 pt: the title wraps rather than push the controls into a horizontal scroll, and
// the maker's line is drawn whole.
TEST_F(WindowTest, WhereTheControlsFitTheScreensWidthSoDoesTheWindow)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    int fitted = 0;
    for (const int font : {0, 8, 12, 18}) {
        SCOPED_TRACE(font ? std::to_string(font) + " pt" : std::string("automatic font"));
        {
            OMBR_Settings store;
            store.clear();
            if (font)
                store.setValue("StandardFontSize", font);
        }
        auto w = makeWindow();
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        QCoreApplication::sendPostedEvents();
        w->programInit();
        QCoreApplication::processEvents();

        // What cannot wrap: the widest group box in the panel's margins, beside the vertical bar.
        const auto *content = w->findChild<OMBR_ContentArea *>();
        ASSERT_NE(content, nullptr);
        int widest = 0;
        for (const QGroupBox *box : qAsConst(w->groupBoxes))
            widest = std::max(widest, box->minimumSizeHint().width());
        const QMargins m = w->mainLayout->contentsMargins();
        const QScrollBar *vertical = content->verticalScrollBar();
        const int needed = widest + m.left() + m.right() + (vertical->isVisible() ? vertical->width() : 0);
        const int room = area.width() - (w->frameGeometry().width() - content->width());
        if (needed > room)
            continue;
        ++fitted;
        EXPECT_TRUE(area.contains(w->frameGeometry()));
        EXPECT_FALSE(content->horizontalScrollBar()->isVisible())
            << needed << " px of controls, " << room << " px of room";
        const QLabel *maker = w->makerNoticeLabel;
        const QRect shown(maker->mapTo(content->viewport(), QPoint(0, 0)), maker->size());
        EXPECT_TRUE(content->viewport()->rect().contains(shown))
            << "maker's line at " << shown.x() << "+" << shown.width() << " in a view " << content->viewport()->width()
            << " px wide";
        EXPECT_GE(maker->width(), maker->minimumSizeHint().width());
    }
    // On the 800 x 600 screen of the offscreen tests, all but 18 pt fit.
    if (area.width() >= 800) {
        EXPECT_GE(fitted, 3);
    }
}

// Every item of the main window's fixed-choice combos is drawn whole at 8, 12 and 18 pt.
TEST_F(WindowTest, EveryComboItemIsDrawnWholeAtEveryFontSize)
{
    for (const int font : {8, 12, 18}) {
        SCOPED_TRACE(std::to_string(font) + " pt");
        {
            OMBR_Settings store;
            store.clear();
            store.setValue("StandardFontSize", font);
        }
        auto w = makeWindow();
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        QCoreApplication::processEvents();
        for (QComboBox *combo : {w->processingMethodCombo, w->destFolderTypeCombo, w->overwriteCombo,
                                 w->frameSuffixCombo, w->extensionCombo}) {
            for (int i = 0; i < combo->count(); ++i) {
                combo->setCurrentIndex(i);
                QStyleOptionComboBox option;
                option.initFrom(combo);
                option.currentText = combo->currentText();
                option.frame = true;
                const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                                   QStyle::SC_ComboBoxEditField, combo);
                EXPECT_LE(combo->fontMetrics().horizontalAdvance(combo->currentText()), field.width())
                    << combo->currentText().toStdString();
            }
        }
    }
}
