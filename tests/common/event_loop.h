#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

// Runs the event loop until done() holds or timeoutMs passes; returns done().
inline bool processEventsUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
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
