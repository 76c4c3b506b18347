#include "app/app.h"
#include "platform/desktop/process_setup.h"

#include <gtest/gtest.h>

// The offscreen platform plugin's own leak at exit, as in the widget tests' main.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n";
}

// The application object itself runs these tests, so its events are the real ones; the process is
// set up as the program sets up its own.
int main(int argc, char **argv)
{
    setUpProcess();
    QCoreApplication::setOrganizationName(QStringLiteral("Korvel LLC"));
    QCoreApplication::setApplicationName(QStringLiteral("Ombrelix-tests"));
    OMBR_App app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
