// The analysis window, the file list and the debug log as the main window builds and links them.

#include "app/analysis/analyze_window.h"
#include "app/files/file_filter.h"
#include "app/files/files_list.h"
#include "app/log/debug_log.h"
#include "app/widgets/scroll_dialog.h"
#include "app/widgets/screen_area.h"
#include "app_window/window_fixture.h"
#include "common/event_loop.h"
#include "common/window_system.h"

#include <QColor>
#include <QHeaderView>
#include <QTableView>
#include <QTest>
#include <QTextEdit>

namespace {

using MainWindowLink = WindowTest;

// One window serves all the steps in turn: the proxy's source is checked while the analysis window
// is still hidden, then a row is coloured, and last the window is shown and closed.
TEST_F(MainWindowLink, AnalysisWindowShowsTheWindowsModelAndReportsItsClose)
{
    auto window = makeWindow();
    OMBR_AnalyzeWindow *analysis = window->analyzeWindow;
    ASSERT_NE(analysis, nullptr);
    EXPECT_EQ(analysis->parentWidget(), window.get());
    EXPECT_EQ(analysis->filterProxy->sourceModel(), window->filesModel);
    EXPECT_TRUE(analysis->isHidden());

    window->filesModel->setFiles({QStringLiteral("/raw/a.cr2")});
    // This is a copy, so the new detection state reaches the model only through updateItem. The
    // groups are marked after that, when the model holds the state.
    CR2_data_item item = window->filesModel->items.at(0);
    item.detectionState = CR2_DualPixelRaw;
    window->filesModel->updateItem(item);
    window->filesModel->markDualPixelGroups();

    // Palette changes reach the row colours.
    QPalette dark;
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    window->paletteChanged(dark);
    // The row colour is asked of the model itself, not of the table, so the new palette must have
    // reached the model through the main window.
    EXPECT_EQ(window->filesModel->data(window->filesModel->index(0, 1), Qt::BackgroundRole).value<QColor>(),
              QColor(80, 100, 100));

    analysis->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(analysis));
    // Read while the window is still shown, as the value the main window must hold once Escape has
    // closed it.
    const QRect geometry = analysis->geometry();
    QTest::keyClick(analysis, Qt::Key_Escape);
    EXPECT_FALSE(analysis->isVisible());
    EXPECT_EQ(window->analyzeGeometry, geometry);
}

// A wider result widens the window with its table. A window that lay wholly on its screen is kept
// on it; one the user dragged partly off the screen stays where the user put it, result after
// result.
TEST_F(MainWindowLink, AWiderResultWidensTheWindowWhereTheUserLeftIt)
{
    struct Case
    {
        const char *name;
        bool partlyOff;
    };
    for (const Case c : {Case{"wholly on the screen, at its right edge", false},
                         Case{"half past the screen's right edge", true}}) {
        SCOPED_TRACE(c.name);
        auto window = makeWindow();
        OMBR_FilesList *model = window->filesModel;
        model->setFiles({QStringLiteral("/raw/IMG_0000.CR2"), QStringLiteral("/raw/IMG_0001.CR2")});
        OMBR_AnalyzeWindow *analysis = window->analyzeWindow;
        analysis->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(analysis));
        analysis->setupTable(8);
        // Work still queued from building the table is run first, so that a late resize is not
        // taken for one that a result caused.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();

        const QRect area = availableScreenArea(analysis);
        const QRect frame = analysis->frameGeometry();
        const QPoint frameOffset = analysis->geometry().topLeft() - frame.topLeft();
        // QRect::right() is the last column inside the area, hence the + 1. With an area of
        // columns 0 to 1919 and a frame 600 wide, the frame starts at 1320 and ends at 1919, or
        // starts at 1619 and ends at 2218 when partly off.
        const int left = c.partlyOff ? area.right() - frame.width() / 2 : area.right() + 1 - frame.width();
        // The left and top are meant for the frame, but a widget's geometry leaves the frame out,
        // so the offset between the two is added.
        const QRect placed(QPoint(left, area.top() + 20) + frameOffset, analysis->size());
        ASSERT_TRUE(userSetsGeometry(analysis, placed));
        // Makes sure the window really lies as the case says, since the checks below depend on it.
        ASSERT_EQ(area.contains(analysis->frameGeometry()), !c.partlyOff);

        // Results with ever longer serial numbers, each wider than the window.
        QString serial = QStringLiteral("0123");
        for (int result = 0; result < 2; ++result) {
            SCOPED_TRACE(result);
            const int before = analysis->width();
            // The serial grows from 4 to 28 and then 52 characters. The results go to rows 0 and
            // 1, and each must widen the window beyond the width the one before left.
            serial += QString(24, QLatin1Char('7'));
            CR2_data_item item = model->items.at(result % 2);
            item.detectionState = CR2_DualPixelRaw;
            item.make = QStringLiteral("Canon");
            item.model = QStringLiteral("EOS R5");
            item.serial = serial;
            model->updateItem(item);
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            ASSERT_GT(analysis->width(), before) << "not widened";
            if (c.partlyOff) {
                EXPECT_EQ(analysis->geometry().topLeft(), placed.topLeft())
                    << "moved to " << analysis->x() << "," << analysis->y();
            } else {
                const QRect now = analysis->frameGeometry();
                EXPECT_TRUE(area.contains(now)) << now.x() << "," << now.y() << " " << now.width() << "x" << now.height();
                // Only a sideways move may bring the window back onto the screen; its top stays
                // where it was placed.
                EXPECT_EQ(now.top(), area.top() + 20);
            }
        }
        analysis->hide();
    }
}

TEST_F(MainWindowLink, DebugLogRecordsIntoItsWindowUntilTheMainWindowGoes)
{
    auto window = makeWindow();
    EXPECT_EQ(debugLogLevel.load(), 0xF0);
    qWarning("linked");
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->debugDialog->textView->toPlainText().contains(QStringLiteral("WARN: ")));
    // Checked apart from the level, which leaves open what the log writes between the two.
    EXPECT_TRUE(window->debugDialog->textView->toPlainText().contains(QStringLiteral(" linked")));

    window.reset();
    // Installing a handler returns the one before it, so the default is put in for a moment to
    // learn which is current, and that one is then put back.
    const QtMessageHandler current = qInstallMessageHandler(nullptr);
    EXPECT_NE(current, debugLogMessageHandler);
    qInstallMessageHandler(current);
}

} // namespace
