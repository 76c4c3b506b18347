#include "app/main_window.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QCoreApplication::setOrganizationName(QStringLiteral("Korvel LLC"));
    QCoreApplication::setApplicationName(QStringLiteral("Ombrelix"));
    QApplication app(argc, argv);
    OMBR_MainWindow window;
    window.show();
    return app.exec();
}
