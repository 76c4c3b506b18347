// The analysis window, the file list and the debug log as the main window builds and links them.

#include "app/analysis/analyze_window.h"
#include "app/files/file_filter.h"
#include "app/files/files_list.h"
#include "app/log/debug_log.h"
#include "app/widgets/scroll_dialog.h"
#include "app_window/window_fixture.h"

#include <QColor>
#include <QTest>
#include <QTextEdit>

namespace {

using MainWindowLink = WindowTest;

TEST_F(MainWindowLink, AnalysisWindowShowsTheWindowsModelAndReportsItsClose)
{
    auto window = makeWindow();
    OMBR_AnalyzeWindow *analysis = window->analyzeWindow;
    ASSERT_NE(analysis, nullptr);
    EXPECT_EQ(analysis->parentWidget(), window.get());
    EXPECT_EQ(analysis->filterProxy->sourceModel(), window->filesModel);
    EXPECT_TRUE(analysis->isHidden());

    window->filesModel->setFiles({QStringLiteral("/raw/a.cr2")});
    CR2_data_item item = window->filesModel->items.at(0);
    item.detectionState = CR2_DualPixelRaw;
    window->filesModel->updateItem(item);
    window->filesModel->markDualPixelGroups();

    // Palette changes reach the row colours.
    QPalette dark;
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    window->paletteChanged(dark);
    EXPECT_EQ(window->filesModel->data(window->filesModel->index(0, 1), Qt::BackgroundRole).value<QColor>(),
              QColor(80, 100, 100));

    analysis->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(analysis));
    const QRect geometry = analysis->geometry();
    QTest::keyClick(analysis, Qt::Key_Escape);
    EXPECT_FALSE(analysis->isVisible());
    EXPECT_EQ(window->analyzeGeometry, geometry);
}

TEST_F(MainWindowLink, DebugLogRecordsIntoItsWindowUntilTheMainWindowGoes)
{
    auto window = makeWindow();
    EXPECT_EQ(debugLogLevel.load(), 0xF0);
    qWarning("linked");
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->debugDialog->textView->toPlainText().contains(QStringLiteral("WARN: ")));
    EXPECT_TRUE(window->debugDialog->textView->toPlainText().contains(QStringLiteral(" linked")));

    window.reset();
    const QtMessageHandler current = qInstallMessageHandler(nullptr);
    EXPECT_NE(current, debugLogMessageHandler);
    qInstallMessageHandler(current);
}

} // namespace
