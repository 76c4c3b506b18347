#include "app/update/updates.h"
#include "common/event_loop.h"
#include "local_http_server.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

struct Downloader
{
    Downloader() { updates.setProxy(QNetworkProxy::NoProxy); }
    OMBR_updates updates;
    QSignalSpy reports{&updates, &OMBR_updates::ev_downloaded};

    bool waitForReports(int count) { return processEventsUntil([&] { return reports.count() >= count; }); }
    QByteArray body(int i) const { return reports.at(i).at(0).toByteArray(); }
    int tag(int i) const { return reports.at(i).at(1).toInt(); }
    bool ok(int i) const { return reports.at(i).at(2).toBool(); }
};

} // namespace

TEST(UpdateDownloader, ReportsTheBodyWithItsTag)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.listening());
    server.answer(200, "UPDATES YES URL https://example.org/\n");
    Downloader d;
    EXPECT_EQ(d.updates.pendingReply(0), nullptr);
    d.updates.download(server.url("/ombrelixupdates.php?version=69632&mode=manual"), 0);
    EXPECT_NE(d.updates.pendingReply(0), nullptr);
    ASSERT_TRUE(d.waitForReports(1));
    EXPECT_EQ(d.body(0), "UPDATES YES URL https://example.org/\n");
    EXPECT_EQ(d.tag(0), 0);
    EXPECT_TRUE(d.ok(0));
    EXPECT_EQ(d.updates.pendingReply(0), nullptr);
    EXPECT_EQ(server.targets, QList<QByteArray>{"/ombrelixupdates.php?version=69632&mode=manual"});
}

TEST(UpdateDownloader, FailuresAreReportedEmptyAndFreeTheTag)
{
    struct Case
    {
        const char *name;
        LocalHttpServer::Mode mode;
        int status;
    };
    const Case cases[] = {
        {"404", LocalHttpServer::Answer, 404},
        {"500", LocalHttpServer::Answer, 500},
        {"closed connection", LocalHttpServer::CloseWithoutAnswer, 0},
        {"never answers (time-out)", LocalHttpServer::Hold, 0},
    };
    for (const Case &c : cases) {
        LocalHttpServer server;
        server.answer(c.status, "error page");
        server.setMode(c.mode);
        Downloader d;
        d.updates.setTimeout(300);
        d.updates.download(server.url(), 1);
        ASSERT_TRUE(d.waitForReports(1)) << c.name;
        EXPECT_EQ(d.body(0), QByteArray()) << c.name;
        EXPECT_EQ(d.tag(0), 1) << c.name;
        EXPECT_FALSE(d.ok(0)) << c.name;
        EXPECT_EQ(d.updates.pendingReply(1), nullptr) << c.name;

        server.answer(200, "fine");
        d.updates.download(server.url(), 1);
        ASSERT_TRUE(d.waitForReports(2)) << c.name;
        EXPECT_EQ(d.body(1), "fine") << c.name;
        EXPECT_TRUE(d.ok(1)) << c.name;
    }
}

TEST(UpdateDownloader, OnePendingRequestPerTag)
{
    LocalHttpServer server;
    server.answer(200, "x");
    Downloader d;
    d.updates.download(server.url("/a"), 0);
    d.updates.download(server.url("/b"), 0);
    d.updates.download(server.url("/c"), 1);
    d.updates.download(server.url("/d"), 7);
    d.updates.download(server.url("/e"), 4);
    ASSERT_TRUE(d.waitForReports(3));
    processEventsUntil([] { return false; }, 100);
    ASSERT_EQ(d.reports.count(), 3);
    QList<QByteArray> targets = server.targets;
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (QList<QByteArray>{"/a", "/c", "/d"}));
    QList<int> tags{d.tag(0), d.tag(1), d.tag(2)};
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (QList<int>{0, 1, 4}));

    d.updates.download(server.url("/f"), -2);
    ASSERT_TRUE(d.waitForReports(4));
    EXPECT_EQ(d.tag(3), 0);
}

TEST(UpdateDownloader, TagStaysPendingWhileItsReportIsHandled)
{
    LocalHttpServer server;
    server.answer(200, "x");
    Downloader d;
    bool pendingInside = false;
    QObject::connect(&d.updates, &OMBR_updates::ev_downloaded, [&](const QByteArray &, int tag, bool) {
        if (tag != 0 || server.targets.size() != 1)
            return;
        d.updates.download(server.url("/inside"), 0);
        pendingInside = d.updates.pendingReply(0) != nullptr;
    });
    d.updates.download(server.url("/first"), 0);
    ASSERT_TRUE(d.waitForReports(1));
    EXPECT_TRUE(pendingInside);
    processEventsUntil([] { return false; }, 100);
    EXPECT_EQ(server.targets, QList<QByteArray>{"/first"});
    EXPECT_EQ(d.reports.count(), 1);

    d.updates.download(server.url("/after"), 0);
    ASSERT_TRUE(d.waitForReports(2));
    EXPECT_EQ(server.targets, (QList<QByteArray>{"/first", "/after"}));
}

TEST(UpdateDownloader, AbortReportsAtOnce)
{
    LocalHttpServer server;
    server.setMode(LocalHttpServer::Hold);
    Downloader d;
    d.updates.download(server.url(), 1);
    ASSERT_TRUE(processEventsUntil([&] { return server.targets.size() == 1; }));
    d.updates.pendingReply(1)->abort();
    ASSERT_EQ(d.reports.count(), 1);
    EXPECT_EQ(d.body(0), QByteArray());
    EXPECT_EQ(d.tag(0), 1);
    EXPECT_FALSE(d.ok(0));
    EXPECT_EQ(d.updates.pendingReply(1), nullptr);
}

TEST(UpdateDownloader, SystemProxyIsSwitchedOnOnceAtTheFirstRequest)
{
    LocalHttpServer server;
    server.answer(200, "x");
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    Downloader d;
    EXPECT_FALSE(QNetworkProxyFactory::usesSystemConfiguration());
    d.updates.download(server.url(), 0);
    EXPECT_TRUE(QNetworkProxyFactory::usesSystemConfiguration());
    ASSERT_TRUE(d.waitForReports(1));

    QNetworkProxyFactory::setUseSystemConfiguration(false);
    d.updates.download(server.url(), 0);
    EXPECT_FALSE(QNetworkProxyFactory::usesSystemConfiguration());
    ASSERT_TRUE(d.waitForReports(2));
}
