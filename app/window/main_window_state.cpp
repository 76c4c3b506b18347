/*
 * Completes the window's start-up and saves its state when it closes. programInit restores the
 * saved state first, then lets start-up arguments replace the input, and derives the maximum size
 * last. closeEvent tells a running scan to stop and calls saveWindowState, whose keys must stay
 * the same as those restoreWindowState reads.
 */
#include "app/window/main_window.h"

#include "app/analysis/analyze_window.h"
#include "app/app.h"
#include "app/naming/filename_part.h"
#include "app/preferences/settings.h"
#include "app/widgets/scroll_dialog.h"
#include "platform/desktop/desktop.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDebug>
#include <QSpinBox>
#include <QTimer>
#include <QtMath>

void OMBR_MainWindow::programInit()
{
    qDebug() << "Init";
    restoreWindowState();
    // The folder or files named at start-up replace the restored input, as a drop would; an
    // analysis waits for the user.
    const QString folder = startupFolder();
    // A folder takes precedence over files. With neither given, filesDropped gets an empty list
    // and returns at once, so the restored input stays.
    if (!folder.isEmpty())
        folderDropped(folder);
    else
        filesDropped(startupFiles());
    clearStartupArguments();
    initialized = 1;
    QTimer::singleShot(400, this, &OMBR_MainWindow::splashOff);
    // Halves round up: 1002 wide gives 1253.
    const auto capped = [](int v) { return qRound(qRound(v * 5.0) * 0.25); };
    setMaximumSize(capped(width()), capped(height()));
}

void OMBR_MainWindow::saveWindowState()
{
    OMBR_Settings settings;
    settings.setValue(QStringLiteral("MainWinGeometry"), geometry());
    // A window that was never shown has no position worth keeping, so the one stored earlier is
    // left alone.
    if (debugDialog && debugDialog->wasShown)
        settings.setValue(QStringLiteral("DebugGeometry"), debugDialog->geometry());
    if (analyzeWindow && analyzeWindow->wasShown) {
        settings.setValue(QStringLiteral("AnalyzeGeometry"),
                          analyzeGeometry.width() > 10 ? analyzeGeometry : analyzeWindow->geometry());
        settings.setValue(QStringLiteral("AnalyzeFilter"), analyzeWindow->filterCombo->currentIndex());
    }
    settings.setValue(QStringLiteral("processingMethod"), processingMethodCombo->currentIndex());
    settings.setValue(QStringLiteral("skipNotOverexposed"), skipNotOverexposedCheck->isChecked());
    settings.setValue(QStringLiteral("adjustEXIF"), adjustExifCheck->isChecked());
    // An empty folder is not written, so the last one survives a session with dropped files, or
    // one in which its disk was missing. The output folder below is treated alike.
    if (!inputFolder.isEmpty())
        settings.setValue(QStringLiteral("InputFolder"), inputFolder);
    settings.setValue(QStringLiteral("overwriteDestination"), overwriteCombo->currentIndex());
    settings.setValue(QStringLiteral("recurseFolders"), recurseCheck->isChecked());
    settings.setValue(QStringLiteral("preserveFolderStructure"), preserveStructureCheck->isChecked());
    settings.setValue(QStringLiteral("destFolderType"), destFolderTypeCombo->currentIndex());
    if (!outputFolder.isEmpty())
        settings.setValue(QStringLiteral("outputFolder"), outputFolder);
    for (size_t i = 0; i < nameParts.size(); ++i)
        settings.setValue(QStringLiteral("fnpart%1").arg(i), nameParts[i]->currentText());
    settings.setValue(QStringLiteral("serialCount"), sequenceStartSpin->value());
    settings.setValue(QStringLiteral("outputExtension"), extensionCombo->currentIndex());
    settings.setValue(QStringLiteral("outputSuffix"), frameSuffixCombo->currentIndex());
}

void OMBR_MainWindow::closeEvent(QCloseEvent *e)
{
    // Quit, a quit signal or the close button during a scan's event processing: the scan stops
    // at its next entry, so no analysis follows the close.
    if (scanRunning)
        scanStopped = true;
    // During a scan this runs inside the scan's own event processing, so the state is saved before
    // the scan has returned.
    saveWindowState();
    QMainWindow::closeEvent(e);
}
