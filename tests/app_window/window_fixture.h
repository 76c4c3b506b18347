#pragma once

#include "app/window/main_window.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTest>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

// Gives each test an empty settings store of its own and builds windows on it.
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(settingsDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    }

    std::unique_ptr<OMBR_MainWindow> makeWindow(bool showSplash = false)
    {
        return std::make_unique<OMBR_MainWindow>(showSplash);
    }

    // A window built, shown and through its start-up, as the program starts it.
    std::unique_ptr<OMBR_MainWindow> startWindow(bool showSplash = false)
    {
        auto w = makeWindow(showSplash);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        QCoreApplication::sendPostedEvents();
        w->programInit();
        return w;
    }

    QTemporaryDir settingsDir;
};
