#pragma once

#include "common/progress_watch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

namespace progress {

// Runs the event loop until done() holds or watch ends the wait; returns done(). Handling events
// counts as work; waking for the loop's own tick alone does not. Each time round, when given,
// moved() tells whether what is waited on has moved since it was last asked.
inline bool runEventsWatched(const std::function<bool()> &done, Watch &watch, const std::function<bool()> &moved)
{
    QTimer tick; // wakes the loop to look at done() again when no event comes
    tick.start(10);
    struct Events : QObject
    {
        const QObject *tick = nullptr;
        int seen = 0;
        bool eventFilter(QObject *to, QEvent *) override
        {
            if (to != tick)
                ++seen;
            return false;
        }
    } events;
    events.tick = &tick;
    QCoreApplication::instance()->installEventFilter(&events);
    while (!done()) {
        if (!watch.goOn())
            break;
        const int seen = events.seen;
        const qint64 before = threadCpuNs();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (events.seen != seen)
            watch.credit(threadCpuNs() - before);
        if (moved && moved())
            watch.moved();
    }
    QCoreApplication::instance()->removeEventFilter(&events);
    return done();
}

} // namespace progress

// Runs the event loop until done() holds; returns done(). The wait follows progress, not the
// clock: timeoutMs is how long it may take on an idle machine, and past it the wait goes on while
// the test's processes work. It ends without done() once nothing has moved for long or the test's
// time is nearly out (see progress::Watch), saying so on standard error.
inline bool processEventsUntil(const std::function<bool()> &done, int timeoutMs = 10000,
                               const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    progress::Watch watch(file, line, timeoutMs);
    return progress::runEventsWatched(done, watch, nullptr);
}

// Runs the event loop for ms, whatever comes: for checks that something does not happen within
// that time, or to let what is in flight arrive.
inline void processEventsFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    tick.start(10);
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// processEventsUntil() for work that shows how far it has come: a change of progress() counts as
// work too, so the wait goes on while the count moves, however little CPU time that takes.
inline bool processEventsWhileMoving(const std::function<bool()> &done, const std::function<qint64()> &progress,
                                     int timeoutMs = 10000, const char *file = __builtin_FILE(),
                                     int line = __builtin_LINE())
{
    progress::Watch watch(file, line, timeoutMs);
    watch.followMoves();
    qint64 last = progress();
    return progress::runEventsWatched(done, watch, [&progress, &last] {
        const qint64 now = progress();
        if (now == last)
            return false;
        last = now;
        return true;
    });
}
