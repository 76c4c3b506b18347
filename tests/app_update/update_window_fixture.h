#pragma once

#include "app/preferences/settings.h"
#include "app/update/updates.h"
#include "app/window/main_window.h"
#include "common/temp_settings.h"
#include "local_http_server.h"
#include "url_recorder.h"

#include <QNetworkProxy>
#include <gtest/gtest.h>
#include <memory>

// A main window on an empty settings store of its own, with the update server and the web site
// pointed at a local server, a fixed clock and the desktop's URL opening recorded.
class UpdateWindowTest : public ::testing::Test
{
protected:
    static constexpr quint32 now = 1800000000u;

    void SetUp() override
    {
        ASSERT_TRUE(server.listening());
        qputenv("OMBRELIX_UPDATE_SERVER", server.base().toUtf8());
        qputenv("OMBRELIX_WEBSITE", "https://www.example.org");
        window = std::make_unique<OMBR_MainWindow>();
        window->updater->setProxy(QNetworkProxy::NoProxy);
        window->updateClock = [] { return now; };
    }
    void TearDown() override
    {
        window.reset();
        qunsetenv("OMBRELIX_UPDATE_SERVER");
        qunsetenv("OMBRELIX_WEBSITE");
    }

    // Starts a round of a table: no check recorded, nothing opened or received yet, and the
    // server's next answer.
    void nextRound(LocalHttpServer::Mode mode, int status, const QByteArray &body)
    {
        OMBR_Settings().remove("LastUpdateCheck");
        urls.opened.clear();
        server.targets.clear();
        server.answer(status, body);
        server.setMode(mode);
    }

    bool stored(const char *key) const { return OMBR_Settings().contains(QLatin1String(key)); }
    quint32 lastCheck() const { return OMBR_Settings().value("LastUpdateCheck", 0u).toUInt(); }

    TempSettingsStore store;
    LocalHttpServer server;
    UrlRecorder urls;
    std::unique_ptr<OMBR_MainWindow> window;
};
