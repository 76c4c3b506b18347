#include "platform/desktop/process_setup.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Qt's offscreen platform plugin never frees its screen. Full allocation stacks let the
// suppression below name the plugin, so leaks of our own code are still reported.
extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n";
}

// GoogleTest main for widget tests: a QApplication (offscreen under CTest) owns the event loop.
// Each test process gets a settings store of its own, so tests running side by side never share one.
// The process is set up as the program sets up its own.
int main(int argc, char **argv)
{
    setUpProcess();
    QTemporaryDir config;
    if (config.isValid())
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QCoreApplication::setOrganizationName(QStringLiteral("Korvel LLC"));
    QCoreApplication::setApplicationName(QStringLiteral("Ombrelix-tests"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
