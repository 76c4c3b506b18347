#include "app/window/main_window.h"

void OMBR_MainWindow::manualUpdateCheck()
{
}

void OMBR_MainWindow::runBgUpdateCheck()
{
}

void OMBR_MainWindow::backgroundCheckUpdates()
{
}

void OMBR_MainWindow::processBgUpdates(QByteArray data)
{
    Q_UNUSED(data);
}

void OMBR_MainWindow::someDownloaded(QByteArray bytes, int tag)
{
    Q_UNUSED(bytes);
    Q_UNUSED(tag);
}
