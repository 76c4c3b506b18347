// Window state written at close: every key with its type; keys not written keep what an
// earlier run stored.

#include "common/event_loop.h"
#include "app/analysis/analyze_window.h"
#include "app/naming/filename_part.h"
#include "app/widgets/scroll_dialog.h"
#include "app/window/main_window.h"
#include "platform/desktop/desktop.h"

#include <QCheckBox>
#include <QComboBox>
#include "app/preferences/settings.h"

#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

class WindowState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        QDir().mkpath(input());
        QDir().mkpath(output());
    }
    QString input() const { return folders.filePath("In"); }
    QString output() const { return folders.filePath("Out"); }
    QTemporaryDir settingsDir;
    QTemporaryDir folders;
};

TEST_F(WindowState, EveryKeyIsWritten)
{
    const QRect analyzeClosedAt(120, 130, 700, 500);
    {
        OMBR_MainWindow w(false);
        w.processingMethodCombo->setCurrentIndex(1);
        w.skipNotOverexposedCheck->setChecked(true);
        w.adjustExifCheck->setChecked(true);
        w.inputFolder = input();
        w.overwriteCombo->setCurrentIndex(2);
        w.recurseCheck->setChecked(true);
        w.preserveStructureCheck->setChecked(true);
        w.outputFolder = output();
        w.destFolderTypeCombo->blockSignals(true);
        w.destFolderTypeCombo->setCurrentIndex(1);
        w.destFolderTypeCombo->blockSignals(false);
        w.nameParts[0]->setCurrentIndex(2);
        w.nameParts[1]->setEditText("Trip");
        w.nameParts[2]->setCurrentIndex(11);
        w.sequenceStartSpin->setValue(42);
        w.extensionCombo->setCurrentIndex(1);
        w.frameSuffixCombo->setCurrentIndex(3);
        w.debugDialog->show();
        w.debugDialog->hide();
        w.analyzeWindow->show();
        w.analyzeWindow->filterCombo->setCurrentIndex(2);
        w.analyzeWindow->setGeometry(analyzeClosedAt);
        w.analyzeWindow->close();
        w.analyzeWindow->move(300, 300); // moved after its close: the close's geometry is kept
        w.show();
        w.close();
    }

    OMBR_Settings store;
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
        w.inputFiles = QStringList{input() + "/a.CR2"};
        w.close();
    }
    OMBR_Settings store;
    EXPECT_EQ(store.value("InputFolder").toString(), "/earlier/in");
    EXPECT_EQ(store.value("outputFolder").toString(), "/earlier/out");
    EXPECT_EQ(store.value("DebugGeometry").toRect(), oldRect);
    EXPECT_EQ(store.value("AnalyzeGeometry").toRect(), oldRect);
    EXPECT_EQ(store.value("AnalyzeFilter").toInt(), 1);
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
        w.analyzeWindow->setGeometry(now);
        processEventsUntil([] { return false; }, 50);
        w.close();
        w.analyzeWindow->hide();
    }
    OMBR_Settings store;
    EXPECT_EQ(store.value("AnalyzeGeometry").toRect(), now);
}

} // namespace
