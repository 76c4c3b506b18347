#pragma once

#include "common/progress_watch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

// Runs the event loop until done() holds; returns done(). The wait follows progress, not the
// clock: timeoutMs is how long it may take on an idle machine, and past it the wait goes on while
// the test's processes work. It ends without done() once nothing has moved for long or the test's
// time is nearly out (see progress::Watch), saying so on standard error.
inline bool processEventsUntil(const std::function<bool()> &done, int timeoutMs = 10000,
                               const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    progress::Watch watch(file, line, timeoutMs);
    QTimer tick; // wakes the loop to look at done() again when no event comes
    tick.start(10);
    // Handling events counts as work; waking for the tick alone does not.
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
        const qint64 before = progress::threadCpuNs();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (events.seen != seen)
            watch.credit(progress::threadCpuNs() - before);
    }
    QCoreApplication::instance()->removeEventFilter(&events);
    return done();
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

// Runs the event loop until done() holds or progress() has kept one value for stillMs: a wait
// that lasts as long as the work moves, on a machine of any speed. Returns done().
inline bool processEventsWhileMoving(const std::function<bool()> &done, const std::function<qint64()> &progress,
                                     int stillMs = 20000)
{
    QElapsedTimer still;
    still.start();
    qint64 last = progress();
    while (!done() && still.elapsed() < stillMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const qint64 now = progress();
        if (now != last) {
            last = now;
            still.restart();
        }
    }
    return done();
}
