#include "app/window/main_window.h"

void OMBR_MainWindow::showPreferences()
{
}
