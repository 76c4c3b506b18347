// Each test runs in a process of its own (CTest), so the log's process-wide state starts
// fresh: level 0, empty buffer, no window.

#include "app/log/debug_log.h"
#include "app/widgets/scroll_dialog.h"
#include "common/event_loop.h"
#include "debug_log_lines.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTextEdit>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

QStringList lines()
{
    return debugLogLinesNow();
}

// Reads the size under debugLogMutex, because threads that log may change the buffer at the same
// time.
int lineCount()
{
    QMutexLocker lock(&debugLogMutex);
    return debugLogLines.size();
}

// Replaces the buffer with "old 0" to "old n-1", written straight into it so that neither the
// message handler nor its trimming takes part. The number in a line then tells how many older
// lines were cut before it.
void fill(int n)
{
    QMutexLocker lock(&debugLogMutex);
    debugLogLines.clear();
    for (int i = 0; i < n; ++i)
        debugLogLines.append(QStringLiteral("old %1").arg(i));
}

QStringList windowLines(const OMBR_ScrollDialog &w)
{
    // Splitting an empty text still yields one empty piece. Dropping a single empty last piece
    // makes an empty window compare equal to an empty buffer.
    QStringList out = w.textView->toPlainText().split(QLatin1Char('\n'));
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

// Removes the time stamp, which the checks below test on their own.
QString unstamped(QString line)
{
    // Takes in the space after the bracket too. A line whose stamp has another shape is left as it
    // is and so fails the comparison with "<t> ".
    static const QRegularExpression stamp(QStringLiteral("\\[\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] "));
    return line.replace(stamp, QStringLiteral("<t> "));
}

// Ties the handler to the scope of a test, so that it is also shut down when an ASSERT returns
// early. Declared before the window, it is destroyed after it.
struct Installed
{
    Installed() { installDebugLog(); }
    ~Installed() { shutDownDebugLog(); }
};

TEST(DebugLog, NothingIsRecordedBeforeTheLevelIsSet)
{
    Installed log;
    qWarning("early warning");
    qCritical("early critical");
    EXPECT_EQ(lineCount(), 0);
    // Setting 0 counts as setting a level, although 0 is also the preference's lowest value: the
    // stored level becomes 0xF0, room for 1000 lines is reserved and warnings are recorded from
    // here on.
    setDebugLogLevel(0);
    EXPECT_EQ(debugLogLevel.load(), 0xF0);
    EXPECT_GE(debugLogLines.capacity(), 1000);
    qWarning("late warning");
    EXPECT_EQ(lineCount(), 1);
}

// What each "DebugLog" value records, and how each type is formatted.
TEST(DebugLog, LevelsAndFormats)
{
    Installed log;
    struct Case
    {
        int preference;
        QStringList expected;
    };
    // The last entry is the empty message: it is recorded as well, with prefix and stamp and
    // nothing after them.
    const QStringList errors = {"WARN: <t> a warning with %1 and %2", "CRIT: <t> a critical", "WARN: <t> "};
    const Case cases[] = {
        {0, errors},
        {1, errors},
        {2, {"<t> a debug", "<t> an info", "WARN: <t> a warning with %1 and %2", "CRIT: <t> a critical",
             "WARN: <t> "}},
    };
    for (const Case &c : cases) {
        // Going from 0 to 1 must drop the three lines of the case before, although both values
        // record the same types.
        setDebugLogLevel(c.preference);
        EXPECT_EQ(lineCount(), 0) << "a new level starts an empty buffer";
        qDebug("a debug");
        qInfo("an info");
        // The arguments are place markers of QString::arg themselves. They must come out
        // unchanged, which a line put together by chained arg() calls would not ensure.
        qWarning("a warning with %s and %s", "%1", "%2");
        qCritical("a critical");
        qWarning("%s", "");
        QStringList got;
        for (const QString &l : lines())
            got << unstamped(l);
        EXPECT_EQ(got, c.expected) << "DebugLog " << c.preference;
    }

    // The stamp is the local time of the message, without a year.
    const QString line = lines().front();
    // The buffer still holds the level 2 case, whose first line is a debug message without a
    // prefix, so the stamp starts at character 0. Skipping the bracket leaves 18 characters: 5 for
    // the date, a space and 12 for the time. The parsed year is only a default, hence the separate
    // checks of day, month and time.
    const QDateTime stamped = QDateTime::fromString(line.mid(1, 18), QStringLiteral("dd-MM hh:mm:ss.zzz"));
    ASSERT_TRUE(stamped.isValid()) << line.toStdString();
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_EQ(stamped.date().day(), now.date().day());
    EXPECT_EQ(stamped.date().month(), now.date().month());
    EXPECT_LE(std::abs(stamped.time().msecsTo(now.time())), 60000);
}

TEST(DebugLog, TrimsTheOldestHundredBeyondTwoThousand)
{
    Installed log;
    setDebugLogLevel(1);
    struct Case
    {
        int before;
        bool debugMessage;
        int after;
    };
    // The size is tested before the new line is added, and only more than 2000 lines trim. So 2000
    // grows to 2001, while 2001 loses 100 and gains one: 1902.
    const Case cases[] = {
        {2000, false, 2001},
        {2001, false, 1902},
        {2001, true, 1901}, // a message the level drops still trims
        {1999, true, 1999},
    };
    for (const Case &c : cases) {
        fill(c.before);
        if (c.debugMessage)
            qDebug("dropped");
        else
            qWarning("kept");
        const QStringList got = lines();
        ASSERT_EQ(got.size(), c.after) << c.before;
        if (c.before > 2000) {
            // "old 0" to "old 99" were cut, so the trimming took the oldest lines.
            EXPECT_EQ(got.front(), QStringLiteral("old 100"));
        }
        if (!c.debugMessage) {
            EXPECT_TRUE(got.back().endsWith(QStringLiteral(" kept")));
        }
    }
}

TEST(DebugLog, WindowFollowsTheBufferAndIsClearedOnALevelChange)
{
    Installed log;
    OMBR_ScrollDialog window(QStringLiteral("Debug log"), true);
    setDebugLogWindow(&window);
    setDebugLogLevel(2);
    qDebug("one");
    qWarning("two");
    // The window catches up while events are processed; compared earlier, it could lag behind the
    // buffer.
    QCoreApplication::processEvents();
    EXPECT_EQ(windowLines(window), lines());
    ASSERT_EQ(lines().size(), 2);

    // The same level keeps both.
    setDebugLogLevel(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(windowLines(window).size(), 2);
    EXPECT_EQ(lineCount(), 2);

    // A change discards both, and no line recorded before it shows afterwards, even when the
    // window had not caught up yet.
    qWarning("three");
    setDebugLogLevel(0);
    qWarning("four");
    QCoreApplication::processEvents();
    ASSERT_EQ(lines().size(), 1);
    EXPECT_EQ(windowLines(window), lines());
    EXPECT_TRUE(lines().front().endsWith(QStringLiteral(" four")));
}

TEST(DebugLog, LinesAfterTheWindowIsGoneStayInTheBuffer)
{
    Installed log;
    auto window = std::make_unique<OMBR_ScrollDialog>(QStringLiteral("Debug log"), true);
    setDebugLogWindow(window.get());
    setDebugLogLevel(2);
    qDebug("queued for a window that goes");
    // The log is not told that its window goes, and one line may still be waiting for it. Neither
    // that line nor the next message may reach the destroyed window, yet both must be in the
    // buffer.
    window.reset();
    qWarning("after the window");
    QCoreApplication::processEvents();
    EXPECT_EQ(lineCount(), 2);
}

// Eight threads log at once while the GUI thread destroys the window: every line lands once,
// each thread's lines in its own order, and the window shows the lines it got in buffer order.
TEST(DebugLog, EightThreadsAtOnce)
{
    Installed log;
    auto window = std::make_unique<OMBR_ScrollDialog>(QStringLiteral("Debug log"), true);
    setDebugLogWindow(window.get());
    setDebugLogLevel(2);
    // 1600 lines in all stay below the 2000 at which trimming starts, so the exact count further
    // down holds.
    const int threads = 8, perThread = 200;
    std::vector<std::unique_ptr<QThread>> workers;
    for (int t = 0; t < threads; ++t) {
        // t is copied because the loop goes on changing it, while perThread is a constant and
        // needs no capture.
        workers.emplace_back(QThread::create([t] {
            for (int i = 0; i < perThread; ++i) {
                if (i % 2)
                    qWarning("thread %d line %d", t, i);
                else
                    qDebug("thread %d line %d", t, i);
            }
        }));
    }
    for (auto &w : workers)
        w->start();
    // A fixed number of rounds, not a wait for the workers: the window may have got none, some or
    // all of the lines by now. Its text must be read before it is destroyed.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    const QStringList shown = windowLines(*window);
    window.reset();
    for (auto &w : workers)
        ASSERT_TRUE(w->wait(30000));
    QCoreApplication::processEvents();

    const QStringList got = lines();
    ASSERT_EQ(got.size(), threads * perThread);
    // The line number due next from each thread. Threads may interleave freely, but a lost,
    // doubled or swapped line breaks the count of its own thread.
    std::vector<int> next(threads, 0);
    static const QRegularExpression pattern(QStringLiteral("thread (\\d) line (\\d+)$"));
    for (const QString &line : got) {
        const QRegularExpressionMatch m = pattern.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        const int t = m.captured(1).toInt();
        EXPECT_EQ(m.captured(2).toInt(), next[t]++);
    }
    ASSERT_LE(shown.size(), got.size());
    // What the window showed must be the start of the buffer, without a gap or an exchanged line.
    for (int i = 0; i < shown.size(); ++i)
        ASSERT_EQ(shown.at(i), got.at(i)) << i;
}

TEST(DebugLog, ShutDownUninstallsTheHandler)
{
    installDebugLog();
    setDebugLogLevel(1);
    shutDownDebugLog();
    // Installing a handler returns the one before it, which is how the current one is read here;
    // it is put back right after the check.
    const QtMessageHandler current = qInstallMessageHandler(nullptr);
    EXPECT_NE(current, debugLogMessageHandler);
    qInstallMessageHandler(current);
    qWarning("not recorded");
    EXPECT_EQ(lineCount(), 0);

    // Leaves a handler of someone else's in place.
    auto other = [](QtMsgType, const QMessageLogContext &, const QString &) {};
    // The lambda captures nothing and so converts to a plain function pointer, which can be
    // compared afterwards. The last call also takes it out again.
    qInstallMessageHandler(other);
    shutDownDebugLog();
    EXPECT_EQ(qInstallMessageHandler(nullptr), QtMessageHandler(other));
}

} // namespace
