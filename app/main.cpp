#include "app/window/main_window.h"
#include "platform/desktop/desktop.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QCoreApplication::setOrganizationName(QStringLiteral("Korvel LLC"));
    QCoreApplication::setApplicationName(QStringLiteral("Ombrelix"));
    QApplication app(argc, argv);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);

    OMBR_MainWindow window(desktopArguments().isEmpty(), nullptr, Qt::WindowFlags());
    QObject::connect(&app, &QGuiApplication::paletteChanged, &window,
                     &OMBR_MainWindow::paletteChanged);
    window.show();
    QCoreApplication::postEvent(&window, new OMBR_StartEvent, Qt::NormalEventPriority);
    return app.exec();
}
