#include <QApplication>
#include <gtest/gtest.h>

// GoogleTest main for widget tests: a QApplication (offscreen under CTest) owns the event loop.
int main(int argc, char **argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Korvel LLC"));
    QCoreApplication::setApplicationName(QStringLiteral("Ombrelix-tests"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
