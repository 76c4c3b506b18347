/*
 * Turns the folder or files the user picks into a list of raw files and starts their analysis. The
 * input is either a folder or an explicit file list: setting one clears the other. startAnalysis
 * checks the input and output choices, gets the paths from scanInputFiles, then replaces the
 * model's rows, shows the analysis window and submits the work. A long folder scan processes
 * events as it goes, so other handlers can run inside it; scanRunning makes them refuse new input,
 * and scanStopped lets a close end the scan.
 */
#include "app/window/main_window.h"

#include "app/analysis/analyze_window.h"
#include "app/files/file_filter.h"
#include "app/files/files_list.h"
#include "app/naming/job_builder.h"
#include "engine/processing_controller.h"

#include "app/widgets/elided_label.h"
#include "app/widgets/message_dialog.h"
#include "app/widgets/screen_area.h"
#include "app/widgets/warning_box.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMimeData>
#include <QTableView>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <memory>

void OMBR_MainWindow::selectInputFolder()
{
    // The scan goes on over the folder it started with; its rows are mirrored from that folder.
    if (inputRefusedDuringScan("Input folder selection"))
        return;
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Select Input folder"), inputFolder, QFileDialog::ShowDirsOnly);
    // A cancelled dialog returns an empty string; leaving here keeps the current folder or dropped
    // files as they were.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    // scanInputFiles prefers an explicit file list to the folder, so a list left here would hide
    // the folder just chosen.
    inputFiles.clear();
    inputFolder = folder;
    updateLocationLabels();
}

void OMBR_MainWindow::startAnalyze()
{
    // An earlier "Analyze + Convert All" may have left the flag set.
    processAllAfterAnalyze = false;
    startAnalysis();
}

void OMBR_MainWindow::startAnalyzeAndProcessAll()
{
    // Set before the call because startAnalysis submits the work before it returns. A false result
    // means nothing was submitted, so the request is taken back.
    processAllAfterAnalyze = true;
    if (!startAnalysis())
        processAllAfterAnalyze = false;
}

// Returns true when the caller must give up. The refusal goes to the log alone, for example "Drop
// refused while a folder scan runs", without a message box.
bool OMBR_MainWindow::inputRefusedDuringScan(const char *what)
{
    if (!scanRunning)
        return false;
    qWarning() << what << "refused while a folder scan runs";
    return true;
}

// Returns true only after the analysis was submitted. Every refusal returns before the new run id
// is taken and before setFiles replaces the list.
bool OMBR_MainWindow::startAnalysis()
{
    // Whatever the previous analysis or run left there goes, also when this start is refused.
    analyzeWindow->clearResult();
    // A start from inside a running scan's event processing would scan again and later
    // overwrite the list the first scan fills.
    if (inputRefusedDuringScan("Analysis start"))
        return false;
    if (inputFolder.isEmpty() && inputFiles.isEmpty()) {
        showWarning(QStringLiteral("Nothing to process"), QStringLiteral("No input folder specified, nothing to do"));
        return false;
    }
    // Index 1 is "Save in new location", the mode that needs a folder of its own. It is tested
    // before the scan, so that a long scan is not spent on a start that would be refused, and
    // tested on disk, because the folder may have gone since it was chosen.
    if (destFolderTypeCombo->currentIndex() == 1) {
        if (outputFolder.isEmpty()) {
            showWarning(QStringLiteral("Output folder not specified"), QStringLiteral("Output folder not set"));
            return false;
        }
        const QFileInfo out(outputFolder);
        if (!out.isDir() || !out.isWritable()) {
            showWarning(QStringLiteral("Output folder not specified"),
                        QStringLiteral("Output folder %1 not a folder or not writable")
                            .arg(QDir::toNativeSeparators(outputFolder)));
            return false;
        }
    }
    // Taken before the scan, since the scan processes events; the rows and the folder they are
    // mirrored from must belong together. It is empty when the input is a file list.
    const QString scannedFolder = inputFolder;
    bool scanCancelled = false;
    const QStringList paths = scanInputFiles(scanCancelled);
    // An empty list could also mean a folder without matches, so a cancel is told apart by the
    // flag and ends without a warning.
    if (scanCancelled)
        return false;
    if (paths.isEmpty()) {
        QString text = QStringLiteral("No CR2/CR3 files in specified folder %1")
                           .arg(recurseCheck->isChecked() ? QStringLiteral("(and subfolders)") : QString());
        // The folder may hold raw files after all, with names that could not be decoded; the count
        // explains why none was found.
        if (scanLeftOut.rawFiles > 0)
            text += QStringLiteral("\n\n%1 raw file(s) left out: their names are not valid UTF-8")
                        .arg(scanLeftOut.rawFiles);
        showWarning(QStringLiteral("No CR2 files"), text);
        return false;
    }

    // Late reports of an earlier run, closed or paused, name rows of the list replaced here.
    runId = nextRunId(runId);
    analysisInputFolder = scannedFolder;
    analysedRows = 0;
    filesModel->setFiles(paths);
    analyzeWindow->setConvertEnabled(false);
    analyzeWindow->setPauseButton(false, true);
    analyzeWindow->lastScrolledRow = 0;
    // Changing the field alone does not refilter rows that were already judged; invalidate() makes
    // the proxy evaluate them again.
    if (analyzeWindow->filterProxy->showStatusColumn) {
        analyzeWindow->filterProxy->showStatusColumn = 0;
        analyzeWindow->filterProxy->invalidate();
    }
    // The columns were measured over every row when the list was loaded.
    analyzeWindow->setGivenGeometry(analyzeGeometry.width() > 20 ? analyzeGeometry : QRect());
    analyzeWindow->show();
    analyzeWindow->setupTable(preferences.value(QStringLiteral("StandardFontSize")));
    analyzeWindow->markStartTime();

    // Comes last, so that reports of this run meet the new run id, the new rows and a window that
    // is already set up.
    submitAnalysis();
    return true;
}

#ifdef OMBRELIX_APP_TEST_SWITCHES
namespace {

// OMBRELIX_TEST_SCAN_HOLD=PATH (test builds only): a folder scan waits before each entry until a
// file at PATH exists, for at most ten minutes.
bool scanHeldByTest()
{
    static const QString release = qEnvironmentVariable("OMBRELIX_TEST_SCAN_HOLD");
    // Static, so the ten minutes (600000 ms) count from the first held entry in the process, not
    // anew for each entry or scan. Once they have passed, later scans are not held either.
    static QElapsedTimer held;
    if (release.isEmpty() || QFileInfo::exists(release))
        return false;
    if (!held.isValid())
        held.start();
    return held.elapsed() < 600000;
}

} // namespace
#endif

// Returns the dropped files as they are, or else the matching files of inputFolder; a missing
// folder gives an empty list. A stopped scan also returns an empty list, never the part found so
// far. scanCancelled is written only on a stop, so the caller must pass it in as false.
QStringList OMBR_MainWindow::scanInputFiles(bool &scanCancelled)
{
    // Reset ahead of the early returns, or the counts of an earlier scan would turn up in the next
    // warning.
    scanLeftOut = UndecodableNames();
    if (!inputFiles.isEmpty())
        return inputFiles;
    if (inputFolder.isEmpty() || !QFileInfo(inputFolder).isDir())
        return {};

    const qint64 start = clock();
    const bool recurse = recurseCheck->isChecked();
    // The name filters ignore case, so IMG.CR2 matches as well. AllDirs exempts folders from the
    // filters; without it they would not come up as entries and their undecodable names would go
    // uncounted.
    QDirIterator it(inputFolder, {QStringLiteral("*.cr2"), QStringLiteral("*.cr3")},
                    QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot,
                    recurse ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    // The iterator passes over names it cannot decode without a word: count them per folder read.
    const auto countLeftOut = [this](const QString &folder) {
        const UndecodableNames n = undecodableNames(folder);
        scanLeftOut.rawFiles += n.rawFiles;
        scanLeftOut.folders += n.folders;
    };
    // The iterator does not return the top folder itself, so it is counted here; subfolders are
    // counted as they come up.
    countLeftOut(inputFolder);
    QStringList found;
    std::unique_ptr<OMBR_MessageDialog> dialog;
    scanRunning = true;
    scanStopped = false;
    setInputControlsEnabled(false);
    // Its destructor clears the flag and enables the controls again on every way out below,
    // cancelled or complete.
    struct ScanEnd {
        OMBR_MainWindow *w;
        ~ScanEnd()
        {
            w->scanRunning = false;
            w->setInputControlsEnabled(true);
        }
    } scanEnd{this};
    // Shows the dialog once the scan has run for a second, then lets events in at each step;
    // false once the dialog or Quit stopped the scan.
    const auto stepShown = [&](const QString &path) {
        // Until the dialog exists no events are processed, so a quick scan runs without
        // interruption. The call that creates the dialog still returns true; a cancel can be
        // noticed from the next call on.
        if (dialog) {
            dialog->pathLabel->setText(
                elidedToWidth(dialog.get(), QDir::toNativeSeparators(path), dialog->width()));
            // Clicks, drops and close events are handled inside this call. The limit of one
            // millisecond keeps a busy event queue from slowing each entry much.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (dialog->cancelled || scanStopped) {
                dialog->hide();
                dialog.reset();
                return false;
            }
        } else if (clock() > start + 1000) {
            dialog = std::make_unique<OMBR_MessageDialog>(QStringLiteral("Fetching files from subfolder(s)"),
                                                         QStringLiteral("Scanning folders"), this);
            dialog->show();
        }
        return true;
    };
    while (it.hasNext()) {
#ifdef OMBRELIX_APP_TEST_SWITCHES
        // A slow card, for the tests: no entry is read while the test holds the scan.
        while (scanHeldByTest()) {
            QThread::msleep(10);
            if (!stepShown(inputFolder)) {
                scanCancelled = true;
                return {};
            }
        }
#endif
        const QString path = it.next();
        // Describes the entry that next() has just returned, so it must follow that call.
        const QFileInfo info = it.fileInfo();
        // Linked folders are not entered, because the iterator runs without FollowSymlinks, and so
        // their contents are not counted either.
        if (!info.isDir())
            found.append(path);
        else if (recurse && !info.isSymLink())
            countLeftOut(path);
        if (!stepShown(path)) {
            scanCancelled = true;
            return {};
        }
    }
    if (dialog)
        dialog->hide();
    // Without recursion no subfolder would have been read anyway, so undecodable folder names
    // neither cause the warning nor show in it; they are given as 0.
    if (scanLeftOut.rawFiles > 0 || (recurse && scanLeftOut.folders > 0))
        qWarning().noquote() << QStringLiteral("Folder scan left out %1 raw file(s) and %2 folder(s) whose names are "
                                               "not valid UTF-8: Qt cannot open such paths; rename them to convert them")
                                    .arg(scanLeftOut.rawFiles)
                                    .arg(recurse ? scanLeftOut.folders : 0);
    return found;
}

// Locks whatever could change the input or output choice while a scan processes events. The keys 0
// and 2 are those buildUi gives the boxes; the boxes and both actions must exist before the first
// scan.
void OMBR_MainWindow::setInputControlsEnabled(bool enabled)
{
    // The input and output location groups; their children keep their own enabled states.
    groupBoxes.value(0)->setEnabled(enabled);
    groupBoxes.value(2)->setEnabled(enabled);
    actions.value(QStringLiteral("OpenFolder"))->setEnabled(enabled);
    actions.value(QStringLiteral("Preferences"))->setEnabled(enabled);
}

void OMBR_MainWindow::showWarning(const QString &title, const QString &text)
{
    qWarning() << "warning called" << title << text;
    OMBR_WarningBox box(title, text, this);
    // Blocks until the user closes the box, so callers return only after that.
    box.exec();
}

// Also called by programInit for a folder named at start-up. The path is not tested here; if it is
// no folder, scanInputFiles finds nothing.
void OMBR_MainWindow::folderDropped(const QString &folder)
{
    if (folder.isEmpty())
        return;
    inputFolder = folder;
    inputFiles.clear();
    recurseCheck->setEnabled(true);
    updateLocationLabels();
}

// Ignores an empty list, so programInit can call it without a check. Recursion and the subfolder
// structure both need a root folder, which a plain file list lacks, so their boxes are disabled.
void OMBR_MainWindow::filesDropped(const QStringList &files)
{
    if (files.isEmpty())
        return;
    inputFolder.clear();
    inputFiles = files;
    recurseCheck->setEnabled(false);
    preserveStructureCheck->setEnabled(false);
    updateLocationLabels();
}

void OMBR_MainWindow::updateLocationLabels()
{
    const bool sameLocation = destFolderTypeCombo->currentIndex() == 0;
    if (!inputFiles.isEmpty()) {
        const QString first = QDir::toNativeSeparators(inputFiles.first());
        // Three files show as the first path "and 2 other file(s)"; in same-location mode the
        // output label then shows the folder of the first file.
        inputLocationLabel->setElidedText(true, inputFiles.size() == 1
            ? first
            : QStringLiteral("%1 and %2 other file(s)").arg(first).arg(inputFiles.size() - 1));
        if (sameLocation)
            outputLocationLabel->setElidedText(
                true, QDir::toNativeSeparators(QFileInfo(inputFiles.first()).path()));
    } else if (!inputFolder.isEmpty()) {
        inputLocationLabel->setElidedText(true, QDir::toNativeSeparators(inputFolder));
        if (sameLocation)
            outputLocationLabel->setElidedText(true, QDir::toNativeSeparators(inputFolder));
    } else {
        outputLocationLabel->setElidedText(false, QStringLiteral("<i>No input folder selected</i>"));
    }
}

void OMBR_MainWindow::dragEnterEvent(QDragEnterEvent *e)
{
    // Only the format is tested on entry; whether the links name readable local files or folders
    // is settled in dropEvent.
    if (e->mimeData()->hasFormat(QStringLiteral("text/uri-list")))
        e->acceptProposedAction();
}

void OMBR_MainWindow::dragMoveEvent(QDragMoveEvent *e)
{
    // Qt sends move events only after the enter event was accepted, so the format is not tested
    // again.
    e->acceptProposedAction();
}

void OMBR_MainWindow::dropEvent(QDropEvent *e)
{
    // Forces a copy whatever the source proposed, since a source told "move" may delete its files.
    // This is done before the refusal below, so a refused drop is answered as a copy too.
    e->setDropAction(Qt::CopyAction);
    e->accept();
    if (inputRefusedDuringScan("Drop"))
        return;
    QStringList folders;
    QStringList files;
    for (const QUrl &url : e->mimeData()->urls()) {
        // Web links and other non-local URLs give an empty path and are skipped.
        const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
        if (path.isEmpty())
            continue;
        const QFileInfo info(path);
        if (info.isDir() && info.isReadable())
            folders.append(path);
        else if (info.isFile() && info.isReadable())
            files.append(path);
    }
    // A folder wins over files, and only the first folder counts: two folders and a file dropped
    // together give just the first folder.
    if (!folders.isEmpty())
        emit ev_FolderDropped(folders.first());
    else if (!files.isEmpty())
        emit ev_FilesDropped(files);
}
