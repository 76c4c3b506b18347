#pragma once

#include <QAbstractEventDispatcher>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

// The event loop of a worker thread: posted events and timers, waited for on a condition
// variable. It takes no descriptor, unlike the platform's dispatchers (an eventfd or a pipe for
// each thread, without which they end the process), so a worker thread starts whatever the
// number of files open. Socket notifiers are not served: a worker has none.
class WorkerEventDispatcher final : public QAbstractEventDispatcher
{
    Q_OBJECT

public:
    explicit WorkerEventDispatcher(QObject *parent = nullptr);
    ~WorkerEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    bool hasPendingEvents() override;

    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;

    void registerTimer(int timerId, int interval, Qt::TimerType timerType, QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;
    void flush() override;

private:
    using Clock = std::chrono::steady_clock;
    struct Timer
    {
        int id;
        int interval; // ms
        Qt::TimerType type;
        QObject *object;
        Clock::time_point due;
    };

    // Sends the timer events that are due; true when one went out.
    bool sendDueTimers();
    // Takes the wake-up asked for since the last call; true when there was one.
    bool takeWakeUp();

    std::mutex mutex;
    std::condition_variable woken;
    bool wakeUpAsked = false; // under mutex
    // The dispatcher's own thread only.
    std::vector<Timer> timers;
};
