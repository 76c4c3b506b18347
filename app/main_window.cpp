/*
 * Sets the window's title and starting size when it is constructed.
 */
#include "app/main_window.h"

OMBR_MainWindow::OMBR_MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Ombrelix"));
    resize(800, 600);
}
