#include "app/app.h"
#include "platform/desktop/process_setup.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

// The offscreen platform plugin's own leak at exit, as in the widget tests' main.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n";
}

// The application object itself runs these tests, so its events are the real ones and what it
// installs meets them; the process is set up as the program sets up its own, with a settings store
// of its own.
int main(int argc, char **argv)
{
    setUpProcess();
    QTemporaryDir config;
    if (config.isValid())
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QCoreApplication::setOrganizationName(QStringLiteral("Korvel LLC"));
    QCoreApplication::setApplicationName(QStringLiteral("Ombrelix-tests"));
    OMBR_App app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
