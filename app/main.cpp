/*
 * Starts the program: process setup and the application's names come before the application
 * object, then the window is built, linked to it and shown. Without a startup file or folder a
 * default working folder is set; otherwise the splash is hidden.
 */
#include "app/app.h"
#include "app/widgets/splash.h"
#include "app/window/main_window.h"
#include "platform/desktop/default_folder.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/process_setup.h"


int main(int argc, char *argv[])
{
    setUpProcess();
    QCoreApplication::setOrganizationName(QStringLiteral("Korvel LLC"));
    QCoreApplication::setApplicationName(QStringLiteral("Ombrelix"));
    OMBR_App app(argc, argv);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);

    // Declared after app, so it is destroyed first: widgets must not outlive the application
    // object.
    OMBR_MainWindow window(desktopArguments().isEmpty(), nullptr, Qt::WindowFlags());
    app.setWindow(&window);
    app.quitOnSignals([&window] { window.closeProgram(); });
    if (!startupFiles().isEmpty() || !startupFolder().isEmpty())
        window.splash->hide();
    else
        setDefaultWorkingFolder();
    QObject::connect(&app, &QGuiApplication::paletteChanged, &window,
                     &OMBR_MainWindow::paletteChanged);
    window.show();
    // Posted rather than sent, so it waits in the queue until events are processed after show()
    // has returned.
    QCoreApplication::postEvent(&window, new OMBR_StartEvent, Qt::NormalEventPriority);
    return app.exec();
}
