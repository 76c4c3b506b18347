/*
 * Runs a worker thread's events with a flag and a condition variable. processEvents does one round
 * of work; if that found nothing and waiting is allowed, it sleeps until wakeUp is called or the
 * earliest timer is due, then does a second round. Other threads reach it through wakeUp, whose
 * flag is guarded by the mutex; the timer list has no lock.
 */
#include "engine/worker_event_dispatcher.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimerEvent>

#include <algorithm>

WorkerEventDispatcher::WorkerEventDispatcher(QObject *parent) : QAbstractEventDispatcher(parent) {}

WorkerEventDispatcher::~WorkerEventDispatcher() = default;

bool WorkerEventDispatcher::takeWakeUp()
{
    // Reading and clearing under one lock reports each request once and leaves a later one for the
    // next call.
    const std::lock_guard<std::mutex> lock(mutex);
    const bool asked = wakeUpAsked;
    wakeUpAsked = false;
    return asked;
}

bool WorkerEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    // With timers excluded, they are neither sent nor used as the deadline for the wait.
    const bool withTimers = !(flags & QEventLoop::X11ExcludeTimers);
    // One round: what was posted and the timers due. A wake-up taken before the posted events are
    // sent counts as work, so that one asked for meanwhile is never slept through.
    const auto round = [this, withTimers] {
        emit awake();
        bool done = takeWakeUp();
        QCoreApplication::sendPostedEvents();
        // sendDueTimers stands on the left so that the short circuit cannot skip it.
        if (withTimers)
            done = sendDueTimers() || done;
        return done;
    };
    const bool done = round();
    if (done || !(flags & QEventLoop::WaitForMoreEvents))
        return done;
    // Emitted before the mutex is taken: a slot that called wakeUp under the lock would deadlock.
    // Its request is still seen, because the wait tests the flag first.
    emit aboutToBlock();
    {
        std::unique_lock<std::mutex> lock(mutex);
        const auto asked = [this] { return wakeUpAsked; };
        if (withTimers && !timers.empty()) {
            // The list is unsorted, so the earliest deadline is searched for before each wait.
            const auto next = std::min_element(timers.begin(), timers.end(),
                                               [](const Timer &a, const Timer &b) { return a.due < b.due; });
            woken.wait_until(lock, next->due, asked);
        } else {
            woken.wait(lock, asked);
        }
    }
    // After a timeout, this round sends the timer that ended the wait.
    return round();
}

bool WorkerEventDispatcher::hasPendingEvents()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return wakeUpAsked;
}

void WorkerEventDispatcher::registerSocketNotifier(QSocketNotifier *)
{
    qWarning("WorkerEventDispatcher: a worker thread serves no socket notifier");
}

void WorkerEventDispatcher::unregisterSocketNotifier(QSocketNotifier *) {}

void WorkerEventDispatcher::registerTimer(int timerId, int interval, Qt::TimerType timerType, QObject *object)
{
    // A negative interval counts as 0, which makes the timer due at once.
    timers.push_back(Timer{timerId, std::max(interval, 0), timerType, object,
                           Clock::now() + std::chrono::milliseconds(std::max(interval, 0))});
}

bool WorkerEventDispatcher::unregisterTimer(int timerId)
{
    const auto it = std::find_if(timers.begin(), timers.end(), [timerId](const Timer &t) { return t.id == timerId; });
    if (it == timers.end())
        return false;
    timers.erase(it);
    return true;
}

bool WorkerEventDispatcher::unregisterTimers(QObject *object)
{
    const auto end = std::remove_if(timers.begin(), timers.end(), [object](const Timer &t) { return t.object == object; });
    // Has to be read before the erase, which invalidates the iterator.
    const bool any = end != timers.end();
    timers.erase(end, timers.end());
    return any;
}

QList<QAbstractEventDispatcher::TimerInfo> WorkerEventDispatcher::registeredTimers(QObject *object) const
{
    QList<TimerInfo> list;
    for (const Timer &t : timers)
        if (t.object == object)
            list.append(TimerInfo(t.id, t.interval, t.type));
    return list;
}

int WorkerEventDispatcher::remainingTime(int timerId)
{
    for (const Timer &t : timers)
        if (t.id == timerId) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.due - Clock::now()).count();
            // An overdue timer has 0 ms left; -1 is kept for an unknown id.
            return int(std::max<decltype(left)>(left, 0));
        }
    return -1;
}

bool WorkerEventDispatcher::sendDueTimers()
{
    // One clock reading serves the whole pass. A timer with interval 0 is thus sent once per pass
    // and cannot hold the loop here.
    const Clock::time_point now = Clock::now();
    std::vector<int> due;
    for (const Timer &t : timers)
        if (t.due <= now)
            due.push_back(t.id);
    // A timer's event may stop or start timers: each is looked up afresh.
    for (const int id : due) {
        const auto it = std::find_if(timers.begin(), timers.end(), [id](const Timer &t) { return t.id == id; });
        if (it == timers.end())
            continue;
        // Set before the event is sent, since the handler may change the list and invalidate the
        // iterator; the object is copied out for the same reason. Counting from now drops missed
        // periods: a 100 ms timer that is 250 ms late fires once, then again 100 ms after this
        // pass began.
        it->due = now + std::chrono::milliseconds(it->interval);
        QObject *object = it->object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
    }
    return !due.empty();
}

void WorkerEventDispatcher::wakeUp()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // The flag stays set if nobody is waiting yet, so the request is not lost.
        wakeUpAsked = true;
    }
    woken.notify_all();
}

void WorkerEventDispatcher::interrupt()
{
    // Ending the wait is enough, as processEvents returns after its second round.
    wakeUp();
}

void WorkerEventDispatcher::flush() {}
