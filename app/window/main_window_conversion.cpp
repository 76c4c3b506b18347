#include "app/window/main_window.h"

void OMBR_MainWindow::analyzePhase2()
{
}

void OMBR_MainWindow::analyzeProgress(CR2_data_item item)
{
    Q_UNUSED(item);
}

void OMBR_MainWindow::processSelected()
{
}

void OMBR_MainWindow::processAll()
{
}

void OMBR_MainWindow::buildJobs(bool selectedOnly)
{
    Q_UNUSED(selectedOnly);
}

void OMBR_MainWindow::processItemProgress(int code, int group, const QString &file)
{
    Q_UNUSED(code);
    Q_UNUSED(group);
    Q_UNUSED(file);
}

void OMBR_MainWindow::processingPaused(int q)
{
    Q_UNUSED(q);
}

void OMBR_MainWindow::processingResumed()
{
}

void OMBR_MainWindow::processingFinished()
{
}

void OMBR_MainWindow::processingPausePressed()
{
}

void OMBR_MainWindow::processingResumePressed()
{
}

void OMBR_MainWindow::processingWindowClosed(const QRect &r)
{
    analyzeGeometry = r;
}

void OMBR_MainWindow::selectOutputFolder()
{
}

void OMBR_MainWindow::outputModeChanged()
{
}

void OMBR_MainWindow::enableMirrorFolders()
{
}
