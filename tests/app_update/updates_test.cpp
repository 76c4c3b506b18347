/*
 * Drives the update downloader against a local HTTP server and checks what it reports for good
 * answers, failures, oversized or compressed bodies and overlapping requests. Tests send requests
 * under a tag through Downloader, run the event loop until its signal spy has counted enough
 * reports, and then read body, tag and outcome by the report's index. A tag is taken from the call
 * to download() until its report has been handled, and a further request under it is dropped
 * meanwhile. The memory helpers read Linux's /proc, and the growth check is left out where that
 * yields no figures.
 */
#include "app/update/updates.h"
#include "common/event_loop.h"
#include "local_http_server.h"

#include <QFile>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QSignalSpy>
#include <algorithm>
#include <iostream>
#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// A downloader with a spy on its reports. The spy is declared second, so it is connected before
// the first request can be sent and is destroyed before the object it watches.
struct Downloader
{
    Downloader() { updates.setProxy(QNetworkProxy::NoProxy); }
    OMBR_updates updates;
    QSignalSpy reports{&updates, &OMBR_updates::ev_downloaded};

    // The count is the total since this object was made, not the number of new reports: after one
    // report, the next request waits for 2.
    bool waitForReports(int count) { return processEventsUntil([&] { return reports.count() >= count; }); }
    QByteArray body(int i) const { return reports.at(i).at(0).toByteArray(); }
    int tag(int i) const { return reports.at(i).at(1).toInt(); }
    UpdateOutcome outcome(int i) const { return reports.at(i).at(2).value<UpdateOutcome>(); }
    bool ok(int i) const { return outcome(i).ok(); }

    // Sends a request under tag 0 and waits for its report; returns the most the reply held at
    // any arrival of data, or -1 when no report came.
    qint64 fetchHoldingAtMost(const QUrl &url)
    {
        updates.download(url, 0);
        qint64 held = 0;
        // Must be non-null here, since the reply is connected to at once; the tag therefore has to
        // be free when this method is called.
        QNetworkReply *reply = updates.pendingReply(0);
        const QMetaObject::Connection watch = QObject::connect(reply, &QNetworkReply::readyRead, [&held, reply] {
            held = std::max(held, reply->bytesAvailable());
        });
        const bool reported = waitForReports(reports.count() + 1);
        // The lambda writes to the local variable held, so it must be cut off before this function
        // returns, also when no report came and the reply is still alive.
        QObject::disconnect(watch);
        return reported ? held : -1;
    }
};

// size zero bytes compressed as HTTP's "gzip" or "deflate" (zlib) content coding, a megabyte
// at a time: a small body that inflates to a huge one.
QByteArray compressedZeros(qint64 size, const QByteArray &coding)
{
    // Zeroed allocator fields make zlib use its own default allocation.
    z_stream z{};
    // A window size of 15 bits gives the zlib wrapper that HTTP calls "deflate"; adding 16 asks
    // for the gzip wrapper instead. A coding other than "gzip" gets the zlib form.
    if (deflateInit2(&z, 9, Z_DEFLATED, coding == "gzip" ? 15 + 16 : 15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray in(1 << 20, '\0');
    QByteArray out;
    char buffer[1 << 16];
    int result = Z_OK;
    do {
        const qint64 n = std::min<qint64>(size, in.size());
        size -= n;
        z.next_in = reinterpret_cast<Bytef *>(in.data());
        z.avail_in = uInt(n);
        // The last piece carries Z_FINISH, so 48 MB goes in as 47 pieces without a flush and a
        // 48th that ends the stream. A size of 0 still makes one pass and yields a valid empty
        // stream.
        const int flush = size == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled buffer means that deflate may have more to give, so it is called
        // again until it leaves room; only then has it taken all of the input and may the next
        // piece replace it.
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer);
            z.avail_out = sizeof buffer;
            result = deflate(&z, flush);
            out.append(buffer, int(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
    } while (result != Z_STREAM_END);
    deflateEnd(&z);
    return out;
}

// The process's resident memory, and the most it held since the last reset (in bytes, -1 when
// the system does not tell). Writing 5 to clear_refs starts a new peak at the present size.
qint64 memoryFigure(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmRSS:    1234 kB" is cut to "1234 kB" and then to 1234, and the kB figure
    // times 1024 gives 1263616 bytes. The field name must include its colon.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').at(0).toLongLong() * 1024;
    return -1;
}
bool resetMemoryPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace

TEST(UpdateDownloader, ReportsTheBodyWithItsTag)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.listening());
    server.answer(200, "UPDATES YES URL https://example.org/\n");
    Downloader d;
    EXPECT_EQ(d.updates.pendingReply(0), nullptr);
    d.updates.download(server.url("/ombrelixupdates.php?version=69632&mode=manual"), 0);
    // The tag is taken as soon as download() returns, before the event loop has run.
    EXPECT_NE(d.updates.pendingReply(0), nullptr);
    ASSERT_TRUE(d.waitForReports(1));
    EXPECT_EQ(d.body(0), "UPDATES YES URL https://example.org/\n");
    EXPECT_EQ(d.tag(0), 0);
    EXPECT_TRUE(d.ok(0));
    EXPECT_EQ(d.updates.pendingReply(0), nullptr);
    EXPECT_EQ(server.targets, QList<QByteArray>{"/ombrelixupdates.php?version=69632&mode=manual"});
}

TEST(UpdateDownloader, FailuresAreReportedEmptyWithTheirKindAndFreeTheTag)
{
    struct Case
    {
        const char *name;
        LocalHttpServer::Mode mode;
        int status;
        bool refused;
        UpdateOutcome::Kind kind;
    };
    // Only the two HTTP errors carry a status in their outcome; the other kinds are expected to
    // report 0. The 200 in the refused row is never served to the first request, which goes to
    // another address.
    const Case cases[] = {
        {"404", LocalHttpServer::Answer, 404, false, UpdateOutcome::HttpError},
        {"500", LocalHttpServer::Answer, 500, false, UpdateOutcome::HttpError},
        {"closed connection", LocalHttpServer::CloseWithoutAnswer, 0, false, UpdateOutcome::Failed},
        {"never answers (time-out)", LocalHttpServer::Hold, 0, false, UpdateOutcome::TimedOut},
        {"connection refused", LocalHttpServer::Answer, 200, true, UpdateOutcome::NotReached},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server;
        server.answer(c.status, "error page");
        // Set after answer(): the second request below relies on answer() alone to bring the
        // server back from holding or closing.
        server.setMode(c.mode);
        Downloader d;
        // A short time-out only where the server holds the request: the others must not run into it.
        d.updates.setTimeout(c.mode == LocalHttpServer::Hold ? 300 : 30000);
        d.updates.download(c.refused ? QUrl(LocalHttpServer::refusingBase() + "/check") : server.url(), 1);
        ASSERT_TRUE(d.waitForReports(1));
        EXPECT_EQ(d.body(0), QByteArray());
        EXPECT_EQ(d.tag(0), 1);
        EXPECT_FALSE(d.ok(0));
        EXPECT_EQ(d.outcome(0).kind, c.kind);
        EXPECT_EQ(d.outcome(0).httpStatus, c.kind == UpdateOutcome::HttpError ? c.status : 0);
        EXPECT_FALSE(d.outcome(0).reason.isEmpty());
        EXPECT_EQ(d.updates.pendingReply(1), nullptr);

        // The same tag is used again on the same downloader. Had the failure left it pending, this
        // request would be dropped and the second report would never come.
        server.answer(200, "fine");
        d.updates.download(server.url(), 1);
        ASSERT_TRUE(d.waitForReports(2));
        EXPECT_EQ(d.body(1), "fine");
        EXPECT_TRUE(d.ok(1));
    }
}

TEST(UpdateDownloader, HugeBodyIsRefusedWithoutBeingHeld)
{
    const qint64 huge = 256 * 1024 * 1024;
    struct Case
    {
        const char *name;
        qint64 size;
        bool announced;
        bool refused;
    };
    // A body with its length announced can be refused from its head, one without only by counting
    // what arrives. The last three rows fix the boundary: the limit itself is accepted, one byte
    // more is not.
    const Case cases[] = {
        {"huge with its length", huge, true, true},
        {"huge, length unknown until the end", huge, false, true},
        {"one byte past the limit", OMBR_updates::maxBodyBytes + 1, false, true},
        {"exactly the limit", OMBR_updates::maxBodyBytes, false, false},
        {"exactly the limit, announced", OMBR_updates::maxBodyBytes, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server;
        server.stream(c.size, c.announced);
        Downloader d;
        const qint64 held = d.fetchHoldingAtMost(server.url());
        ASSERT_GE(held, 0);
        // One byte over the limit is all the downloader needs to see to know that a body is too
        // large, so the reply may hold that much and no more.
        EXPECT_LE(held, OMBR_updates::maxBodyBytes + 1);
        // For the 256 MB rows an eighth of the size is 32 MB. For the row one byte past the limit,
        // twice the limit is the larger bound and exceeds the whole body, so there the kind and
        // the empty body are what is really tested.
        if (c.refused) {
            EXPECT_EQ(d.outcome(0).kind, UpdateOutcome::TooLarge);
            EXPECT_EQ(d.body(0), QByteArray());
            // The transfer stopped early: the server got rid of a small part of the body only.
            EXPECT_LT(server.streamedBytes, std::max<qint64>(c.size / 8, 2 * OMBR_updates::maxBodyBytes));
        } else {
            EXPECT_TRUE(d.ok(0));
            EXPECT_EQ(d.body(0), QByteArray(c.size, 'x'));
        }
        EXPECT_EQ(d.updates.pendingReply(0), nullptr);
    }
}

// The limit counts what the reply holds, so a compressed answer must not be inflated on the way:
// the downloader asks for the answer as it is, and one sent compressed all the same is refused.
TEST(UpdateDownloader, CompressedAnswerIsNotInflatedPastTheLimit)
{
    const QByteArray plain = "UPDATES YES URL https://example.org/ VERSION 2.0\n";
    struct Case
    {
        const char *name;
        qint64 inflated;
        const char *coding;
        bool onlyWhenAccepted;
        bool answered;
    };
    // The first two rows send compressed data regardless and must fail. In the third the server
    // compresses only if the request allows it, so receiving the plain text proves that the
    // request did not.
    const Case cases[] = {
        {"gzip of 256 MB (261 KB), sent whatever was asked", 256 << 20, "gzip", false, false},
        {"deflate of 48 MB, smaller than the limit, sent whatever was asked", 48 << 20, "deflate", false, false},
        {"gzip only where the request accepts it", 256 << 20, "gzip", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray encoded = compressedZeros(c.inflated, c.coding);
        ASSERT_FALSE(encoded.isEmpty());
        LocalHttpServer server;
        server.answerEncoded(plain, encoded, c.coding, c.onlyWhenAccepted);
        Downloader d;
        // Reset only after the compressed body has been built and handed to the server, so that
        // the memory used for that does not count towards the peak.
        const bool peakKnown = resetMemoryPeak();
        const qint64 before = memoryFigure("VmRSS:");
        const qint64 held = d.fetchHoldingAtMost(server.url());
        ASSERT_GE(held, 0);
        EXPECT_LE(held, OMBR_updates::maxBodyBytes + 1);
        // Nothing inflated on the way either: the process grew by far less than the inflated size.
        const qint64 peak = memoryFigure("VmHWM:");
        // The bound of 16 MB lies well below the smallest inflated size, 48 MB, so inflating a
        // whole body in memory would break it, while ordinary growth passes.
        if (peakKnown && before > 0 && peak > 0)
            EXPECT_LT(peak - before, 16 << 20) << "the process grew from " << before << " to " << peak << " bytes";
        else
            std::cout << "the system tells no memory peak: the process's growth is not checked\n";
        EXPECT_EQ(d.ok(0), c.answered);
        EXPECT_EQ(d.body(0), c.answered ? plain : QByteArray());
        if (!c.answered) {
            EXPECT_FALSE(d.outcome(0).reason.isEmpty());
        }
        EXPECT_EQ(d.updates.pendingReply(0), nullptr);
    }
}

// A compressed answer is refused as soon as its head has come, with its reason: the downloader
// neither waits for a body it will not read nor hands the compressed bytes on as the answer.
TEST(UpdateDownloader, CompressedAnswerIsRefusedAtItsHead)
{
    for (const char *coding : {"gzip", "deflate"}) {
        SCOPED_TRACE(coding);
        LocalHttpServer server;
        server.answerEncodedAndHold(compressedZeros(16 << 20, coding), coding);
        Downloader d;
        // Long enough that the time-out cannot be what ends the request; it would be reported as
        // TimedOut, not Failed.
        d.updates.setTimeout(120000);
        d.updates.download(server.url(), 2);
        // The server holds the rest of the body and the connection: only the head can end it.
        ASSERT_TRUE(d.waitForReports(1)) << "no report while the server held the body";
        EXPECT_EQ(d.tag(0), 2);
        EXPECT_EQ(d.outcome(0).kind, UpdateOutcome::Failed);
        EXPECT_EQ(d.outcome(0).reason,
                  QStringLiteral("the answer came compressed (%1), which was not asked for").arg(QLatin1String(coding)));
        EXPECT_EQ(d.body(0), QByteArray());
        EXPECT_EQ(d.updates.pendingReply(2), nullptr);
    }
}

// Tags outside 0 to 4 are moved to the nearest end. So "/d" under 7 takes tag 4 and "/e" under 4
// is dropped, just as "/b" is dropped behind "/a"; three requests remain.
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
    // Gives a wrongly sent fourth request the time to show up before the counts are checked.
    processEventsFor(100);
    ASSERT_EQ(d.reports.count(), 3);
    QList<QByteArray> targets = server.targets;
    // The requests run side by side, so neither their arrival nor their reports have a fixed
    // order; both lists are sorted before comparing.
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
    QObject::connect(&d.updates, &OMBR_updates::ev_downloaded, [&](const QByteArray &, int tag, UpdateOutcome) {
        // Acts on the first report only: by the time "/after" is reported the server has seen two
        // targets.
        if (tag != 0 || server.targets.size() != 1)
            return;
        d.updates.download(server.url("/inside"), 0);
        pendingInside = d.updates.pendingReply(0) != nullptr;
    });
    d.updates.download(server.url("/first"), 0);
    ASSERT_TRUE(d.waitForReports(1));
    EXPECT_TRUE(pendingInside);
    processEventsFor(100);
    EXPECT_EQ(server.targets, QList<QByteArray>{"/first"});
    EXPECT_EQ(d.reports.count(), 1);

    d.updates.download(server.url("/after"), 0);
    ASSERT_TRUE(d.waitForReports(2));
    EXPECT_EQ(server.targets, (QList<QByteArray>{"/first", "/after"}));
}

// abort() delivers the report from within the call: no event loop runs between it and the count.
// The wait before it makes sure that the request has reached the server, so a running transfer is
// cancelled.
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
    EXPECT_EQ(d.outcome(0).kind, UpdateOutcome::Cancelled);
    EXPECT_EQ(d.updates.pendingReply(1), nullptr);
}

// The setting is global to the process, so it is switched off first in case an earlier test's
// downloader turned it on. Making a downloader must leave it off, and the first download() turns
// it on before returning.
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

    // Switched off by hand to show that a second request from the same downloader does not turn it
    // on again.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    d.updates.download(server.url(), 0);
    EXPECT_FALSE(QNetworkProxyFactory::usesSystemConfiguration());
    ASSERT_TRUE(d.waitForReports(2));
}
