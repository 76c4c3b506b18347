#include "app/window/main_window.h"

#include "app/analysis/analyze_window.h"
#include "app/naming/filename_part.h"
#include "app/update/updates.h"
#include "app/widgets/splash.h"
#include "engine/processing_controller.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>

void OMBR_MainWindow::connectSignals()
{
    // Input, output and names.
    connect(this, &OMBR_MainWindow::ev_FilesDropped, this, &OMBR_MainWindow::filesDropped);
    connect(this, &OMBR_MainWindow::ev_FolderDropped, this, &OMBR_MainWindow::folderDropped);
    connect(selectInputButton, &QPushButton::clicked, this, &OMBR_MainWindow::selectInputFolder);
    connect(selectOutputButton, &QPushButton::clicked, this, &OMBR_MainWindow::selectOutputFolder);
    connect(destFolderTypeCombo, SIGNAL(currentIndexChanged(int)), this, SLOT(outputModeChanged()));
    connect(recurseCheck, &QCheckBox::toggled, this, &OMBR_MainWindow::enableMirrorFolders);
    // Queued, so that the folder dialog opens after the combo change has been handled.
    connect(this, &OMBR_MainWindow::ev_DestFolderSelector, this,
            &OMBR_MainWindow::selectOutputFolder, Qt::QueuedConnection);
    // The int overload: the text overload of currentIndexChanged is deprecated in Qt 5.15.
    for (OMBR_FilenamePart *part : nameParts) {
        connect(part, SIGNAL(currentIndexChanged(int)), this, SLOT(filenameGenerationChanged()));
        connect(part, SIGNAL(editTextChanged(QString)), this, SLOT(filenameGenerationChanged()));
    }
    connect(extensionCombo, SIGNAL(currentIndexChanged(int)), this,
            SLOT(filenameGenerationChanged()));
    connect(sequenceStartSpin, SIGNAL(valueChanged(int)), this, SLOT(filenameGenerationChanged()));
    connect(frameSuffixCombo, SIGNAL(currentIndexChanged(int)), this,
            SLOT(filenameGenerationChanged()));
    // The sample shows the first file the processing type writes.
    connect(processingMethodCombo, SIGNAL(currentIndexChanged(int)), this,
            SLOT(filenameGenerationChanged()));

    // Analysis and conversion.
    connect(quitButton, &QPushButton::clicked, this, &QWidget::close);
    connect(analyzeButton, &QPushButton::clicked, this, &OMBR_MainWindow::startAnalyze);
    connect(analyzeConvertButton, &QPushButton::clicked, this,
            &OMBR_MainWindow::startAnalyzeAndProcessAll);
    connect(analyzeWindow, &OMBR_AnalyzeWindow::processAllPressed, this, &OMBR_MainWindow::processAll);
    connect(analyzeWindow, &OMBR_AnalyzeWindow::processSelectedPressed, this,
            &OMBR_MainWindow::processSelected);
    connect(analyzeWindow, &OMBR_AnalyzeWindow::signalPause, this, &OMBR_MainWindow::processingPausePressed);
    connect(analyzeWindow, &OMBR_AnalyzeWindow::signalResume, this,
            &OMBR_MainWindow::processingResumePressed);
    connect(analyzeWindow, &OMBR_AnalyzeWindow::signalClosed, this,
            &OMBR_MainWindow::processingWindowClosed);
    // Once the window is gone: it reports its close before it hides.
    connect(analyzeWindow, &OMBR_AnalyzeWindow::signalClosed, this, &OMBR_MainWindow::showHeldUpdateNotice,
            Qt::QueuedConnection);

    // The licence link of the splash and of the About box.
    connect(splash, &OMBR_splash::EULA_Clicked, this, &OMBR_MainWindow::showEULA);

    // Updates: the report runs inside the downloader's emission, before the tag is freed.
    connect(updater, SIGNAL(ev_downloaded(QByteArray,int,UpdateOutcome)), this,
            SLOT(someDownloaded(QByteArray,int,UpdateOutcome)));

    // The controller emits processingFinished, processingPaused and metadataFinished while it
    // holds its mutex, which the slots may take again: all six arrive queued. The end, pause
    // and resume reports name no run or analysis; each is taken for the run submitted last, or
    // the analysis started last, when it is sent.
    connect(controller, &OMBR_ProcessingController::itemProgress, this,
            &OMBR_MainWindow::processItemProgress, Qt::QueuedConnection);
    connect(controller, &OMBR_ProcessingController::processingFinished, this,
            [this] { deliverRunReport([this] { processingFinished(); }); });
    connect(controller, &OMBR_ProcessingController::processingPaused, this,
            [this](int q) { deliverRunReport([this, q] { processingPaused(q); }); });
    connect(controller, &OMBR_ProcessingController::processingResumed, this,
            [this] { deliverRunReport([this] { processingResumed(); }); });
    connect(controller, &OMBR_ProcessingController::metadataProcessed, this,
            &OMBR_MainWindow::analyzeProgress, Qt::QueuedConnection);
    connect(controller, &OMBR_ProcessingController::metadataFinished, this, &OMBR_MainWindow::deliverAnalysisEnd);
}
