#include "platform/desktop/process_setup.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

// The process is set up as the program sets up its own.
int main(int argc, char **argv)
{
    setUpProcess();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
