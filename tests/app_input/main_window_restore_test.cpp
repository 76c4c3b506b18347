#include "app/analysis/analyze_window.h"
#include "app/files/file_filter.h"
#include "app/preferences/settings.h"
#include "app/widgets/elided_label.h"
#include "app/widgets/scroll_dialog.h"
#include "app/window/main_window.h"
#include "app/window/window_geometry.h"
#include "platform/desktop/desktop.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Runs the restore on a window built after the store was filled with values.
struct RestoreFixture : ::testing::Test {
    void SetUp() override { OMBR_Settings().clear(); }
    void TearDown() override { OMBR_Settings().clear(); }

    void store(const QString &key, const QVariant &value) { OMBR_Settings().setValue(key, value); }

    // Where a window whose frame's corner is asked at corner stands once moved onto the screen.
    static QPoint insideScreen(const QWidget &w, const QPoint &corner)
    {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const QSize frame = w.frameGeometry().size();
        return QPoint(std::clamp(corner.x(), screen.left(), screen.right() + 1 - frame.width()),
                      std::clamp(corner.y(), screen.top(), screen.bottom() + 1 - frame.height()));
    }

    QPoint defaultPosition() const
    {
        const QScreen *primary = QGuiApplication::primaryScreen();
        return primary->availableGeometry().height() > 1024 ? QPoint(100, 100) : QPoint(50, 10);
    }
};

} // namespace

TEST_F(RestoreFixture, EmptyStoreGivesTheFirstRunState)
{
    OMBR_MainWindow w(false);
    w.show();
    const QRect debugBuilt = w.debugDialog->geometry();
    w.restoreWindowState();
    // The default position, moved only as far as the screen needs to hold the whole window.
    EXPECT_EQ(w.pos(), insideScreen(w, defaultPosition()));
    EXPECT_EQ(w.debugDialog->geometry(), debugBuilt);
    for (QCheckBox *box : {w.recurseCheck, w.preserveStructureCheck, w.skipNotOverexposedCheck, w.adjustExifCheck})
        EXPECT_FALSE(box->isChecked()) << box->text().toStdString();
    for (QComboBox *combo : {w.overwriteCombo, w.processingMethodCombo, w.destFolderTypeCombo, w.extensionCombo,
                             w.frameSuffixCombo})
        EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(w.sequenceStartSpin->value(), 0);
    EXPECT_TRUE(w.inputFolder.isEmpty());
    EXPECT_TRUE(w.outputFolder.isEmpty());
    EXPECT_FALSE(w.selectOutputButton->isEnabled());
}

TEST_F(RestoreFixture, StoredGeometryIsUsedOnlyWhereAScreenShowsIt)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char *name;
        QRect stored;
        bool used;     // the whole rectangle, by the debug-log and analysis windows
        bool mainUsed; // its corner with the built size, by the main window
    };
    const Case cases[] = {
        {"on screen", QRect(screen.left() + 40, screen.top() + 30, 400, 300), true, true},
        {"100 wide", QRect(screen.left() + 40, screen.top() + 30, 100, 300), false, false},
        {"101 wide, other size", QRect(screen.left() + 40, screen.top() + 30, 101, 50), true, true},
        {"off every screen", QRect(screen.right() + 5000, screen.bottom() + 5000, 400, 300), false, false},
        {"overlap of 30 only", QRect(screen.right() - 29, screen.top() + 30, 400, 300), false, false},
        {"overlap of 31", QRect(screen.right() - 30, screen.top() + 30, 400, 300), true, true},
        // 20 high: too little for the rectangle; its corner with the main window's size is enough.
        {"20 high", QRect(screen.left() + 40, screen.top() + 30, 400, 20), false, true},
    };
    for (const Case &c : cases) {
        SetUp();
        store(QStringLiteral("MainWinGeometry"), c.stored);
        store(QStringLiteral("DebugGeometry"), c.stored);
        store(QStringLiteral("AnalyzeGeometry"), c.stored);
        OMBR_MainWindow w(false);
        const QSize built = w.size();
        const QRect debugBuilt = w.debugDialog->geometry();
        const QRect analyzeBuilt = w.analyzeWindow->geometry();
        w.restoreWindowState();
        // The main window keeps its size where the screen holds it; a stored rectangle only
        // gives its position, moved as far as needed to bring the whole window onto the screen.
        // One made smaller for it leaves the screen's last row free (no window manager takes it
        // for a maximised one).
        const bool tooLarge = built.width() > screen.width() || built.height() > screen.height();
        EXPECT_EQ(w.size(), tooLarge ? built.boundedTo(screen.size() - QSize(0, 1)) : built) << c.name;
        EXPECT_EQ(w.pos(), insideScreen(w, c.mainUsed ? c.stored.topLeft() : defaultPosition())) << c.name;
        EXPECT_TRUE(screen.contains(w.frameGeometry())) << c.name;
        EXPECT_EQ(isUsableGeometry(c.stored), c.used) << c.name;
        // The debug-log window takes the whole rectangle, within its minimum size.
        EXPECT_EQ(w.debugDialog->geometry(),
                  c.used ? QRect(c.stored.topLeft(), c.stored.size().expandedTo(w.debugDialog->minimumSize()))
                         : debugBuilt)
            << c.name;
        EXPECT_EQ(w.analyzeWindow->geometry(),
                  c.used ? QRect(c.stored.topLeft(), c.stored.size().expandedTo(w.analyzeWindow->minimumSize()))
                         : analyzeBuilt)
            << c.name;
    }
}

TEST_F(RestoreFixture, StoredChoicesAndFoldersComeBackOrFallBack)
{
    QTemporaryDir in, out;
    store(QStringLiteral("recurseFolders"), true);
    store(QStringLiteral("preserveFolderStructure"), true);
    store(QStringLiteral("InputFolder"), in.path());
    store(QStringLiteral("outputFolder"), out.path());
    store(QStringLiteral("destFolderType"), 1);
    store(QStringLiteral("processingMethod"), 1);
    store(QStringLiteral("overwriteDestination"), 7);  // no such item
    store(QStringLiteral("outputSuffix"), 99);         // no such item
    store(QStringLiteral("outputExtension"), -3);      // no such item
    store(QStringLiteral("serialCount"), 12);
    store(QStringLiteral("skipNotOverexposed"), true);

    OMBR_MainWindow w(false);
    w.resize(1600, 900); // wide enough that the labels show the folders whole
    w.show();
    w.restoreWindowState();
    EXPECT_TRUE(w.recurseCheck->isChecked());
    EXPECT_TRUE(w.preserveStructureCheck->isChecked());
    EXPECT_EQ(w.inputFolder, in.path());
    EXPECT_EQ(w.outputFolder, out.path());
    EXPECT_EQ(w.inputLocationLabel->text(), QDir::toNativeSeparators(in.path()));
    EXPECT_EQ(w.outputLocationLabel->text(), QDir::toNativeSeparators(out.path()));
    EXPECT_EQ(w.destFolderTypeCombo->currentIndex(), 1);
    EXPECT_TRUE(w.selectOutputButton->isEnabled());
    EXPECT_EQ(w.processingMethodCombo->currentIndex(), 1);
    EXPECT_EQ(w.overwriteCombo->currentIndex(), 0);
    EXPECT_EQ(w.frameSuffixCombo->currentIndex(), 0);
    EXPECT_EQ(w.extensionCombo->currentIndex(), 0);
    EXPECT_EQ(w.sequenceStartSpin->value(), 12);
    EXPECT_TRUE(w.skipNotOverexposedCheck->isChecked());

    // Folders that went away are not taken. "Save in new location" without a usable output
    // folder says so, rather than showing the input folder as where the DNGs would go.
    struct GoneCase {
        const char *name;
        bool inputThere;
        int mode;
        QString outputLabel; // empty: the built text
    };
    const GoneCase gone[] = {
        {"both gone, new location", false, 1, QStringLiteral("<i>Not set yet</i>")},
        {"output gone, new location", true, 1, QStringLiteral("<i>Not set yet</i>")},
        {"output gone, same location", true, 0, QDir::toNativeSeparators(in.path())},
        {"both gone, same location", false, 0, QString()},
    };
    for (const GoneCase &c : gone) {
        SetUp();
        store(QStringLiteral("InputFolder"), c.inputThere ? in.path() : in.filePath(QStringLiteral("gone")));
        store(QStringLiteral("outputFolder"), out.filePath(QStringLiteral("gone")));
        store(QStringLiteral("destFolderType"), c.mode);
        OMBR_MainWindow fresh(false);
        fresh.resize(1600, 900);
        fresh.show();
        const QString inLabel = fresh.inputLocationLabel->text();
        const QString builtOutLabel = fresh.outputLocationLabel->text();
        fresh.restoreWindowState();
        EXPECT_EQ(fresh.inputFolder.isEmpty(), !c.inputThere) << c.name;
        EXPECT_TRUE(fresh.outputFolder.isEmpty()) << c.name;
        if (!c.inputThere) {
            EXPECT_EQ(fresh.inputLocationLabel->text(), inLabel) << c.name;
        }
        EXPECT_EQ(fresh.outputLocationLabel->text(), c.outputLabel.isEmpty() ? builtOutLabel : c.outputLabel)
            << c.name;
        EXPECT_EQ(fresh.selectOutputButton->isEnabled(), c.mode == 1) << c.name;
    }

    // The analysis filter: absent leaves the built choice, a stored choice comes back, one
    // outside the combo box's items falls back to all files.
    struct FilterCase {
        QVariant stored;
        int index;
    };
    for (const FilterCase &c : {FilterCase{QVariant(), 0}, FilterCase{2, 2}, FilterCase{1, 1}, FilterCase{9, 0},
                                FilterCase{-4, 0}}) {
        SetUp();
        if (c.stored.isValid())
            store(QStringLiteral("AnalyzeFilter"), c.stored);
        OMBR_MainWindow filtered(false);
        filtered.restoreWindowState();
        EXPECT_EQ(filtered.analyzeWindow->filterCombo->currentIndex(), c.index) << c.stored.toInt();
        EXPECT_EQ(filtered.analyzeWindow->filterProxy->filterMode, c.index) << c.stored.toInt();
    }
}
