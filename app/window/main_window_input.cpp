#include "app/window/main_window.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>

void OMBR_MainWindow::selectInputFolder()
{
}

void OMBR_MainWindow::startAnalyzeAndProcessAll()
{
}

void OMBR_MainWindow::startAnalyze()
{
}

bool OMBR_MainWindow::startAnalysis()
{
    return false;
}

QStringList OMBR_MainWindow::scanInputFiles(bool &scanCancelled)
{
    Q_UNUSED(scanCancelled);
    return {};
}

void OMBR_MainWindow::showWarning(const QString &title, const QString &text)
{
    Q_UNUSED(title);
    Q_UNUSED(text);
}

void OMBR_MainWindow::folderDropped(const QString &folder)
{
    Q_UNUSED(folder);
}

void OMBR_MainWindow::filesDropped(const QStringList &files)
{
    Q_UNUSED(files);
}

void OMBR_MainWindow::updateLocationLabels()
{
}

void OMBR_MainWindow::dragEnterEvent(QDragEnterEvent *e)
{
    QMainWindow::dragEnterEvent(e);
}

void OMBR_MainWindow::dragMoveEvent(QDragMoveEvent *e)
{
    QMainWindow::dragMoveEvent(e);
}

void OMBR_MainWindow::dropEvent(QDropEvent *e)
{
    QMainWindow::dropEvent(e);
}
