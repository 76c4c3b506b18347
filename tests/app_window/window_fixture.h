#pragma once

#include "app/window/main_window.h"

#include <QSettings>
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

    QTemporaryDir settingsDir;
};
