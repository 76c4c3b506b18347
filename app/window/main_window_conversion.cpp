#include "app/window/main_window.h"

#include "app/analysis/analyze_window.h"
#include "app/files/file_filter.h"
#include "app/files/files_list.h"
#include "app/naming/filename_part.h"
#include "app/naming/job_builder.h"
#include "app/window/run_texts.h"
#include "app/widgets/elided_label.h"
#include "engine/processing_controller.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QVector>
#include <algorithm>
#include <functional>

namespace {

// Milliseconds between two showings of the analysis results that came in meanwhile.
constexpr int ResultInterval = 50;

OutputNameRule nameRuleOf(const OMBR_MainWindow &w, int suffixStyle)
{
    OutputNameRule rule;
    for (size_t i = 0; i < rule.parts.size(); ++i)
        rule.parts[i] = {w.nameParts[i]->currentIndex(), w.nameParts[i]->currentText()};
    rule.suffixStyle = suffixStyle;
    rule.extension = w.extensionCombo->currentText();
    return rule;
}

} // namespace

QString OMBR_MainWindow::makeOutputName(const QString &sourceName, int suffixStyle, int frame,
                                        const QDateTime &date, int sequence, int *usesSequence) const
{
    return outputName(nameRuleOf(*this, suffixStyle), sourceName, frame, date, sequence, usesSequence);
}

void OMBR_MainWindow::submitAnalysis()
{
    analysisId = nextRunId(analysisId);
    analysedRows = 0;
    analysisLeftOut = scanLeftOut;
    // Folders below the input folder are left out only when the scan would have entered them.
    if (!recurseCheck->isChecked())
        analysisLeftOut.folders = 0;
    analyzeWindow->setAnalyzeProgress(0, filesModel->rowCount());
    pendingResults.clear();

    controller->clearMetadataQueue();
    QList<CR2_data_item> items;
    items.reserve(filesModel->items.size());
    for (CR2_data_item item : filesModel->items) {
        // The tag holds rows below JobRowLimit only.
        if (item.groupId < 0 || item.groupId >= JobRowLimit)
            continue;
        item.groupId = taggedGroup(analysisId, item.groupId);
        items.append(item);
    }
    controller->submitMetadataQueue(items);
    controller->runMetadataQueue();
}

void OMBR_MainWindow::analyzeProgress(CR2_data_item item)
{
    if (!analyzeWindow->isVisible())
        controller->clearMetadataQueue();
    // A late result of a closed analysis carries its id, also when its path is in this list.
    const int row = groupRow(analysisId, item.groupId);
    if (row < 0 || row >= filesModel->items.size()) {
        qDebug() << "analyzeProgress dropped a result of an earlier analysis" << item.filePath;
        return;
    }
    item.groupId = row;
    pendingResults.append(item);
    if (!pendingResultsScheduled) {
        pendingResultsScheduled = true;
        QTimer::singleShot(ResultInterval, this, [this] {
            pendingResultsScheduled = false;
            showPendingResults();
        });
    }
}

void OMBR_MainWindow::showPendingResults()
{
    if (pendingResults.isEmpty())
        return;
    const int analysis = analysisId;
    const QList<CR2_data_item> results = pendingResults;
    pendingResults.clear();
    QVector<int> rows;
    rows.reserve(results.size());
    for (const CR2_data_item &item : results) {
        filesModel->updateItem(item);
        rows.append(item.groupId);
    }
    // The bar and the scroll end where they would after each result in turn: the bar's value
    // and the furthest row reached only grow.
    analysedRows += results.size();
    analyzeWindow->setAnalyzeProgress(analysedRows, filesModel->rowCount());
    // A slot of the bar's signals may have started the next analysis.
    if (analysis != analysisId)
        return;
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (const int row : rows)
        analyzeWindow->ensureRowVisible(row);
}

void OMBR_MainWindow::deliverAnalysisEnd()
{
    deliverReport(analysisId, &analysisId, [this] { analyzePhase2(); });
}

void OMBR_MainWindow::analyzePhase2()
{
    const int analysis = analysisId;
    showPendingResults();
    // As in the batch itself: a slot of its signals may have started the next analysis.
    if (analysis != analysisId)
        return;
    analyzeWindow->lastScrolledRow = 0;
    analyzeWindow->tableView->scrollTo(analyzeWindow->filterProxy->index(0, 0), QAbstractItemView::EnsureVisible);
    filesModel->markDualPixelGroups();
    const int dualPixel = filesModel->selectableGroups.size();
    analyzeWindow->showAnalysisSummary(filesModel->rowCount(), dualPixel, analysisLeftOut);
    analyzeWindow->setConvertEnabled(dualPixel > 0);
    if (processAllAfterAnalyze && analyzeWindow->convertAllButton->isEnabled())
        analyzeWindow->runProcessAll();
}

void OMBR_MainWindow::processSelected()
{
    buildJobs(true);
}

void OMBR_MainWindow::processAll()
{
    buildJobs(false);
}

void OMBR_MainWindow::buildJobs(bool selectedOnly)
{
    JobBuildSettings s;
    s.choices.existingPolicy = overwriteCombo->currentIndex();
    s.choices.processingMethod = processingMethodCombo->currentIndex();
    s.choices.skipNotOverexposed = skipNotOverexposedCheck->isChecked();
    s.choices.adjustExif = adjustExifCheck->isChecked();
    s.choices.preferences = preferences;
    s.location.destinationMode = destFolderTypeCombo->currentIndex();
    s.location.recurse = recurseCheck->isChecked();
    s.location.preserveStructure = preserveStructureCheck->isChecked();
    s.location.inputFolder = analysisInputFolder;
    s.location.outputFolder = outputFolder;
    s.naming = nameRuleOf(*this, frameSuffixCombo->currentIndex());
    s.sequenceStart = sequenceStartSpin->value();

    // Without a usable output folder nothing is written: not beside the sources, not into the
    // working folder. The window goes back to where the run was started from.
    const LocationProblem problem = outputLocationProblem(s.location);
    if (!problem.isEmpty()) {
        analyzeWindow->setPauseButton(false, true);
        analyzeWindow->setConvertEnabled(true);
        showWarning(problem.title, problem.text);
        return;
    }

    const CR2_job_list list = selectedOnly ? filesModel->selectedGroupsJobList() : filesModel->allGroupsJobList();
    const auto shotDate = [this](int row) {
        return row >= 0 && row < filesModel->items.size() ? filesModel->items.at(row).shotDate : QDateTime();
    };
    JobBuildResult built = buildJobList(list, s, shotDate);

    // Reports of earlier runs carry another run id from here on and are dropped.
    const int run = nextRunId(runId);
    CR2_job_list jobs;
    for (CR2_job_item &job : built.jobs)
        if (job.groupId >= 0 && job.groupId < JobRowLimit) {
            job.groupId = taggedGroup(run, job.groupId);
            jobs << job;
        }
    // No job means no end report either: the run would never end.
    if (jobs.isEmpty()) {
        qDebug() << "No job to submit";
        showRunEnded();
        return;
    }
    runId = run;
    submittedRunId = run;

    // Wide enough for every message of the run, in the font the table draws its rows with.
    QTableView *table = analyzeWindow->tableView;
    table->ensurePolished();
    const QFontMetrics metrics(table->font());
    filesModel->statusSizeHint = analyzeWindow->statusCellSize(
        widestStatusText(jobs, [&metrics](const QString &text) { return metrics.horizontalAdvance(text); }));
    analyzeWindow->clearResult();
    filesModel->clearGroupMessages();
    statistics.clear();
    controller->submitQueue(jobs);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    controller->runQueue();
    if (analyzeWindow->filterProxy->showStatusColumn != 1) {
        analyzeWindow->filterProxy->showStatusColumn = 1;
        analyzeWindow->filterProxy->invalidate();
    }
    // The tick column to its box; the others to the widest text of every row, or the status size hint.
    analyzeWindow->tableView->resizeColumnToContents(0);
    analyzeWindow->fitColumns();
    analyzeWindow->markStartTime();
    if (built.nextSequence != s.sequenceStart)
        sequenceStartSpin->setValue(built.nextSequence);
}

void OMBR_MainWindow::processItemProgress(int code, int group, const QString &file)
{
    const int row = groupRow(runId, group);
    if (row < 0) {
        qDebug() << "processItemDone dropped a report of an earlier run" << code << file;
        return;
    }
    (code >= 17 ? qWarning() : qDebug()) << "processItemDone got group/file" << row << file << code;
    const QString message = progressMessage(code, file);
    if (!message.isEmpty()) {
        filesModel->setGroupMessage(row, message);
        analyzeWindow->ensureRowVisible(row);
    }
    const int category = statsCategory(code);
    if (category != CR2_StatNone)
        statistics[CR2_Processing_Stats(category)] += 1;
}

void OMBR_MainWindow::processingPausePressed()
{
    qDebug() << "Processing pause pressed";
    controller->pause();
}

void OMBR_MainWindow::processingResumePressed()
{
    qDebug() << "Processing Resume pressed";
    controller->resume();
}

void OMBR_MainWindow::processingResumed()
{
    qDebug() << "Processing resumed";
    analyzeWindow->setPauseButton(true, true);
    controller->runQueue();
}

void OMBR_MainWindow::processingPaused(int q)
{
    qDebug() << "Processing paused qlen=" << q;
    if (q > 0) {
        analyzeWindow->setPauseButton(true, false);
        return;
    }
    processingFinished();
}

void OMBR_MainWindow::processingFinished()
{
    qDebug() << "Processing finished";
    if (statistics.value(CR2_StatProcessed) > 0)
        analyzeWindow->setResultMessage(statistics);
    else
        analyzeWindow->clearResult();
    showRunEnded();
}

void OMBR_MainWindow::showRunEnded()
{
    analyzeWindow->setPauseButton(false, true);
    analyzeWindow->setConvertEnabled(!filesModel->selectableGroups.isEmpty());
}

void OMBR_MainWindow::deliverRunReport(const std::function<void()> &handle)
{
    deliverReport(submittedRunId, &runId, handle);
}

void OMBR_MainWindow::deliverReport(int sent, const int *current, const std::function<void()> &handle)
{
    QMetaObject::invokeMethod(this, [sent, current, handle] {
        if (sent == *current)
            handle();
        else
            qDebug() << "Dropped a report of an earlier run or analysis";
    }, Qt::QueuedConnection);
}

void OMBR_MainWindow::processingWindowClosed(const QRect &r)
{
    analyzeGeometry = r;
    qDebug() << "Processing Window closed, clearing queue";
    controller->clearQueue();
    // The conversion that the end of a running analysis would start is cancelled too.
    processAllAfterAnalyze = false;
    // A paused run ends for good: with the queue empty and no job running, resuming clears
    // the pause and the controller reports the end.
    if (controller->isPaused())
        controller->resume();
}

void OMBR_MainWindow::selectOutputFolder()
{
    const QString start = outputFolder.isEmpty() ? inputFolder : outputFolder;
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Select Output folder"), start,
                                                             QFileDialog::ShowDirsOnly);
    if (!chosen.isEmpty() && QFileInfo(chosen).isDir()) {
        outputLocationLabel->setElidedText(true, QDir::toNativeSeparators(chosen));
        outputFolder = chosen;
    }
    if (outputFolder.isEmpty())
        outputLocationLabel->setElidedText(false, QStringLiteral("<i>Not set yet</i>"));
    enableMirrorFolders();
}

void OMBR_MainWindow::outputModeChanged()
{
    const int mode = destFolderTypeCombo->currentIndex();
    selectOutputButton->setEnabled(mode != 0);
    if (mode != 0) {
        if (!outputFolder.isEmpty())
            outputLocationLabel->setElidedText(true, QDir::toNativeSeparators(outputFolder));
        else
            emit ev_DestFolderSelector();
    } else if (!inputFolder.isEmpty()) {
        outputLocationLabel->setElidedText(true, QDir::toNativeSeparators(inputFolder));
    } else if (!inputFiles.isEmpty()) {
        outputLocationLabel->setElidedText(true, QDir::toNativeSeparators(QFileInfo(inputFiles.first()).path()));
    } else {
        outputLocationLabel->setElidedText(false, QStringLiteral("<i>Same as input folder (not selected yet)"));
    }
    enableMirrorFolders();
}

void OMBR_MainWindow::enableMirrorFolders()
{
    preserveStructureCheck->setEnabled(recurseCheck->isChecked() && destFolderTypeCombo->currentIndex() > 0
                                       && !outputFolder.isEmpty());
}
