// Window state written at close: every key with its type; keys not written keep what an
// earlier run stored.

#include "common/event_loop.h"
#include "common/window_system.h"
#include "app/analysis/analyze_window.h"
#include "app/files/file_filter.h"
#include "app/naming/filename_part.h"
#include "app/widgets/scroll_dialog.h"
#include "app/window/main_window.h"
#include "platform/desktop/desktop.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include "app/preferences/settings.h"

#include <QSettings>
#include <QSpinBox>
#include <QWindow>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Runs the event loop until the window system has placed the top-level window at r.
bool placedAt(QWidget *window, const QRect &r)
{
    // windowHandle() is null until the native window exists, so it is tested before it is used.
    // The native window and the widget each hold a geometry of their own, and the wait ends only
    // once both equal r.
    return processEventsUntil([window, r] {
        return window->windowHandle() && window->windowHandle()->geometry() == r && window->geometry() == r;
    });
}

// Gives each test its own settings directory and its own input and output folders. GoogleTest
// builds a new fixture object for each test, so a key stored by one test is absent in the next
// unless that test stores it itself.
class WindowState : public ::testing::Test
{
protected:
    // setPath only affects QSettings objects created afterwards, so the redirection has to happen
    // here, ahead of the first window or store a test builds. Both formats are redirected, and the
    // two folders are created so that the paths given to the window exist.
    void SetUp() override
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        QDir().mkpath(input());
        QDir().mkpath(output());
    }
    QString input() const { return folders.filePath("In"); }
    QString output() const { return folders.filePath("Out"); }
    // QTemporaryDir removes its directory when destroyed, so stored settings and folders last
    // exactly as long as the fixture.
    QTemporaryDir settingsDir;
    QTemporaryDir folders;
};

TEST_F(WindowState, EveryKeyIsWritten)
{
    const QRect analyzeClosedAt(120, 130, 700, 500);
    {
        // The inner scope ends the window's life before the store is opened below, so the checks
        // read what was saved and not live widgets.
        OMBR_MainWindow w(false);
        w.processingMethodCombo->setCurrentIndex(1);
        w.skipNotOverexposedCheck->setChecked(true);
        w.adjustExifCheck->setChecked(true);
        w.inputFolder = input();
        w.overwriteCombo->setCurrentIndex(2);
        w.recurseCheck->setChecked(true);
        w.preserveStructureCheck->setChecked(true);
        w.outputFolder = output();
        // With signals blocked, the index changes without notifying anything connected to the
        // combo; the new index is still there to be saved at close.
        w.destFolderTypeCombo->blockSignals(true);
        w.destFolderTypeCombo->setCurrentIndex(1);
        w.destFolderTypeCombo->blockSignals(false);
        // Name parts are saved as text, not as an index: index 2 here is read back as "
        // FILENAME", with its two leading spaces, while the typed "Trip" is read back as it
        // stands.
        w.nameParts[0]->setCurrentIndex(2);
        w.nameParts[1]->setEditText("Trip");
        w.nameParts[2]->setCurrentIndex(11);
        w.sequenceStartSpin->setValue(42);
        w.extensionCombo->setCurrentIndex(1);
        w.frameSuffixCombo->setCurrentIndex(3);
        // Showing the dialog once is enough to get DebugGeometry written, even though it is hidden
        // again by the time the main window closes. KeysNotWrittenKeepTheirValues covers the
        // dialog that was never shown.
        w.debugDialog->show();
        w.debugDialog->hide();
        w.analyzeWindow->show();
        w.analyzeWindow->filterCombo->setCurrentIndex(2);
        // Where the user left it.
        ASSERT_TRUE(userSetsGeometry(w.analyzeWindow, analyzeClosedAt));
        w.analyzeWindow->close();
        w.analyzeWindow->move(300, 300); // moved after its close: the close's geometry is kept
        w.show();
        w.close();
    }

    OMBR_Settings store;
    // Presence is checked for the whole list first, because value() on a missing key converts to
    // 0, false or an empty string. The checks after the loop then compare the values.
    const QStringList keys = {"MainWinGeometry", "DebugGeometry", "AnalyzeGeometry", "AnalyzeFilter",
                              "processingMethod", "skipNotOverexposed", "adjustEXIF", "InputFolder",
                              "overwriteDestination", "recurseFolders", "preserveFolderStructure",
                              "destFolderType", "outputFolder", "fnpart0", "fnpart1", "fnpart2",
                              "serialCount", "outputExtension", "outputSuffix"};
    for (const QString &k : keys)
        EXPECT_TRUE(store.contains(k)) << k.toStdString();
    EXPECT_EQ(store.value("AnalyzeGeometry").toRect(), analyzeClosedAt);
    EXPECT_EQ(store.value("AnalyzeFilter").toInt(), 2);
    EXPECT_EQ(store.value("fnpart0").toString(), "  FILENAME");
    EXPECT_EQ(store.value("fnpart1").toString(), "Trip");
    EXPECT_EQ(store.value("fnpart2").toString(), "  ddMMYY");
    EXPECT_EQ(store.value("InputFolder").toString(), input());

    EXPECT_EQ(store.value("processingMethod").toInt(), 1);
    EXPECT_TRUE(store.value("skipNotOverexposed").toBool());
    EXPECT_TRUE(store.value("adjustEXIF").toBool());
    EXPECT_EQ(store.value("overwriteDestination").toInt(), 2);
    EXPECT_TRUE(store.value("recurseFolders").toBool());
    EXPECT_TRUE(store.value("preserveFolderStructure").toBool());
    EXPECT_EQ(store.value("destFolderType").toInt(), 1);
    EXPECT_EQ(store.value("outputFolder").toString(), output());
    EXPECT_EQ(store.value("serialCount").toInt(), 42);
    EXPECT_EQ(store.value("outputExtension").toInt(), 1);
    EXPECT_EQ(store.value("outputSuffix").toInt(), 3);
}

TEST_F(WindowState, KeysNotWrittenKeepTheirValues)
{
    // Seeds the store as an earlier run would have left it, with values that differ from those the
    // window in this test holds, so that an overwrite would show.
    const QRect oldRect(10, 20, 300, 200);
    {
        OMBR_Settings store;
        store.setValue("InputFolder", "/earlier/in");
        store.setValue("outputFolder", "/earlier/out");
        store.setValue("DebugGeometry", oldRect);
        store.setValue("AnalyzeGeometry", oldRect);
        store.setValue("AnalyzeFilter", 1);
    }
    {
        // Input as a file list, no output folder, neither dialog ever shown.
        OMBR_MainWindow w(false);
        // Only the path is needed; a.CR2 is never created. inputFolder is left alone, so the
        // InputFolder key must keep its seeded value.
        w.inputFiles = QStringList{input() + "/a.CR2"};
        // QWidget::close() delivers the close event to a hidden widget too, so state is saved
        // although this window was never shown.
        w.close();
    }
    OMBR_Settings store;
    EXPECT_EQ(store.value("InputFolder").toString(), "/earlier/in");
    EXPECT_EQ(store.value("outputFolder").toString(), "/earlier/out");
    EXPECT_EQ(store.value("DebugGeometry").toRect(), oldRect);
    EXPECT_EQ(store.value("AnalyzeGeometry").toRect(), oldRect);
    EXPECT_EQ(store.value("AnalyzeFilter").toInt(), 1);
    // The seeding left out the name parts, so fnpart0 and fnpart2 can only come from this close:
    // the keys above are skipped while others are still written.
    EXPECT_EQ(store.value("fnpart0").toString(), "  Filename");
    EXPECT_EQ(store.value("fnpart1").toString(), "");
    EXPECT_TRUE(store.contains("fnpart2"));
    EXPECT_EQ(store.value("overwriteDestination").toInt(), 0);
}

TEST_F(WindowState, AnalysisWindowStillOpenStoresItsCurrentGeometry)
{
    const QRect now(200, 210, 640, 480);
    {
        OMBR_MainWindow w(false);
        w.analyzeWindow->show();
        ASSERT_TRUE(userSetsGeometry(w.analyzeWindow, now));
        // Both geometries must have settled before the main window closes, since that close is
        // what reads the rectangle.
        ASSERT_TRUE(placedAt(w.analyzeWindow, now));
        w.close();
        // Hidden only after the main window's close, so that the save meets an analysis window
        // that is still open and has had no close of its own.
        w.analyzeWindow->hide();
    }
    OMBR_Settings store;
    EXPECT_EQ(store.value("AnalyzeGeometry").toRect(), now);
}

// What one window saved at its close, the next one's restore brings back.
TEST_F(WindowState, RoundTripThroughTheStore)
{
    // Positions are offsets from the usable screen area, so panels at the top or left don't
    // displace them. With an area starting at (0, 25), analyzeAt starts at (60, 95).
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect analyzeAt(screen.left() + 60, screen.top() + 70, 900, 560);
    const QRect debugAt(screen.left() + 80, screen.top() + 90, 640, 420);
    const QPoint mainAt(screen.left() + 30, screen.top() + 40);
    // Must keep returning void, because ASSERT_TRUE expands to a plain return. A failed assertion
    // therefore leaves this lambda, not the test that calls it.
    const auto fill = [&](OMBR_MainWindow &w) {
        w.move(mainAt);
        w.processingMethodCombo->setCurrentIndex(1);
        w.skipNotOverexposedCheck->setChecked(true);
        w.adjustExifCheck->setChecked(true);
        w.inputFolder = input();
        w.overwriteCombo->setCurrentIndex(1);
        w.recurseCheck->setChecked(true);
        w.outputFolder = output();
        {
            const QSignalBlocker quiet(w.destFolderTypeCombo);
            w.destFolderTypeCombo->setCurrentIndex(1);
        }
        // Called directly because the blocked combo announced no change. It runs after the folder
        // and its type are set and before the check box is ticked.
        w.enableMirrorFolders();
        w.preserveStructureCheck->setChecked(true);
        w.nameParts[0]->setCurrentIndex(3);
        w.nameParts[1]->setEditText("Trip");
        w.nameParts[2]->setCurrentIndex(6);
        w.sequenceStartSpin->setValue(321);
        w.extensionCombo->setCurrentIndex(1);
        w.frameSuffixCombo->setCurrentIndex(5);
        // Where the user left them; the window system holds the debug-log window to its minimum.
        w.debugDialog->show();
        // expandedTo takes the larger value in each dimension: with a minimum of 700x300, the
        // requested 640x420 becomes 700x420.
        ASSERT_TRUE(userSetsGeometry(w.debugDialog, QRect(debugAt.topLeft(), debugAt.size().expandedTo(w.debugDialog->minimumSize()))));
        w.analyzeWindow->show();
        w.analyzeWindow->filterCombo->setCurrentIndex(2);
        ASSERT_TRUE(userSetsGeometry(w.analyzeWindow, analyzeAt));
        EXPECT_TRUE(placedAt(w.debugDialog, QRect(debugAt.topLeft(), debugAt.size().expandedTo(w.debugDialog->minimumSize()))));
        EXPECT_TRUE(placedAt(w.analyzeWindow, analyzeAt));
        w.analyzeWindow->close();
        w.debugDialog->hide();
    };
    {
        OMBR_MainWindow w(false);
        w.show();
        fill(w);
        w.close();
    }

    // A second window, built after the first has saved and gone, so whatever it shows after
    // restoreWindowState() came through the store.
    OMBR_MainWindow w(false);
    w.show();
    w.restoreWindowState();
    // The stored corner, moved only as far as the screen needs to hold the whole window.
    const QSize frame = w.frameGeometry().size();
    // QRect::right() is left + width - 1, hence the + 1 to get the outer edge. On a 1024 wide area
    // starting at 0, a frame 1010 wide moves from x 30 to 14, while one 800 wide stays at 30.
    EXPECT_EQ(w.pos(), QPoint(std::min(mainAt.x(), screen.right() + 1 - frame.width()),
                              std::min(mainAt.y(), screen.bottom() + 1 - frame.height())));
    // The debug-log window keeps its minimum size.
    EXPECT_EQ(w.debugDialog->geometry(), QRect(debugAt.topLeft(), debugAt.size().expandedTo(w.debugDialog->minimumSize())));
    EXPECT_EQ(w.analyzeWindow->geometry(), analyzeAt);
    EXPECT_EQ(w.analyzeWindow->filterCombo->currentIndex(), 2);
    // The restored index has to reach the proxy as well, or the combo would name one filter while
    // the table applied another.
    EXPECT_EQ(w.analyzeWindow->filterProxy->filterMode, 2);
    EXPECT_EQ(w.processingMethodCombo->currentIndex(), 1);
    EXPECT_TRUE(w.skipNotOverexposedCheck->isChecked());
    EXPECT_TRUE(w.adjustExifCheck->isChecked());
    EXPECT_EQ(w.inputFolder, input());
    EXPECT_EQ(w.overwriteCombo->currentIndex(), 1);
    EXPECT_TRUE(w.recurseCheck->isChecked());
    EXPECT_EQ(w.destFolderTypeCombo->currentIndex(), 1);
    EXPECT_EQ(w.outputFolder, output());
    EXPECT_TRUE(w.selectOutputButton->isEnabled());
    EXPECT_TRUE(w.preserveStructureCheck->isEnabled());
    EXPECT_TRUE(w.preserveStructureCheck->isChecked());
    EXPECT_EQ(w.nameParts[0]->currentText(), "  filename");
    EXPECT_EQ(w.nameParts[1]->currentText(), "Trip");
    EXPECT_EQ(w.nameParts[2]->currentText(), "  3 digit");
    EXPECT_EQ(w.sequenceStartSpin->value(), 321);
    EXPECT_EQ(w.extensionCombo->currentIndex(), 1);
    EXPECT_EQ(w.frameSuffixCombo->currentIndex(), 5);
    // The restored widgets refreshed the sample on their way in.
    EXPECT_EQ(w.sampleNameLabel->text(), "dsc0123Trip321_a.DNG");

    // The restored analysis geometry and filter are what the window shows at its first opening,
    // moved and shrunk only as far as the screen needs to hold the whole window.
    w.analyzeWindow->show();
    ASSERT_TRUE(processEventsUntil([&] { return screen.contains(w.analyzeWindow->frameGeometry()); }));
    // The frame's extra size is known only once the window is on screen, so it is measured after
    // the wait.
    const QSize margins = w.analyzeWindow->frameGeometry().size() - w.analyzeWindow->size();
    // boundedTo takes the smaller value in each dimension. With an 800x600 area and margins of
    // 2x30 the limit is 798x570, so 900x560 becomes 798x560.
    const QSize fits = analyzeAt.size().boundedTo(screen.size() - margins);
    EXPECT_EQ(w.analyzeWindow->size(), fits);
    // The exact position is compared only where the stored size plus the frame fits at the stored
    // corner; elsewhere the window may have been moved.
    if (fits == analyzeAt.size() && screen.contains(QRect(analyzeAt.topLeft(), analyzeAt.size() + margins))) {
        EXPECT_EQ(w.analyzeWindow->geometry(), analyzeAt);
    }
    EXPECT_EQ(w.analyzeWindow->filterCombo->currentText(), "DualPixel RAW files (+unanalyzed)");
    w.analyzeWindow->hide();
}

} // namespace
