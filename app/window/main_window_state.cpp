#include "app/window/main_window.h"

#include <QCloseEvent>

void OMBR_MainWindow::programInit()
{
    initialized = 1;
}

void OMBR_MainWindow::saveWindowState()
{
}

void OMBR_MainWindow::closeEvent(QCloseEvent *e)
{
    saveWindowState();
    QMainWindow::closeEvent(e);
}
