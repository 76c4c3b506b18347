#include "app/window/main_window.h"

void OMBR_MainWindow::showAbout()
{
}

void OMBR_MainWindow::showEULA()
{
}

void OMBR_MainWindow::technicalSupportForm()
{
}

void OMBR_MainWindow::openWebsite()
{
}

void OMBR_MainWindow::showDebug()
{
}

void OMBR_MainWindow::showHelp()
{
}
