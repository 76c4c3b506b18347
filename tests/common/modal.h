#pragma once

#include "common/progress_watch.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

// Answers the next modal dialog of type T that opens, by calling act on it from the event
// loop the dialog runs; answered() tells whether it ran. It looks for the dialog while it lives,
// for timeoutMs and past that as long as the test's processes work (see progress::Watch), and
// stops with its scope, so act never runs after what it refers to is gone.
template <typename T>
class ModalAnswer
{
public:
    explicit ModalAnswer(std::function<void(T *)> act, int timeoutMs = 5000)
        : state(std::make_shared<State>(timeoutMs))
    {
        state->act = std::move(act);
        state->clock.start();
        poll(state, timeoutMs);
    }
    ~ModalAnswer() { state->ended = true; }
    ModalAnswer(const ModalAnswer &) = delete;
    ModalAnswer &operator=(const ModalAnswer &) = delete;
    bool answered() const { return state->done; }

private:
    struct State {
        explicit State(int timeoutMs) : watch(nullptr, 0, timeoutMs, progress::Waiter::Working) {}
        std::function<void(T *)> act;
        QElapsedTimer clock;
        progress::Watch watch;
        bool done = false;
        bool ended = false;
    };
    static void poll(std::shared_ptr<State> s, int timeoutMs)
    {
        QTimer::singleShot(10, [s, timeoutMs]() {
            if (s->ended)
                return;
            if (auto *w = qobject_cast<T *>(QApplication::activeModalWidget())) {
                if (w->isVisible()) {
                    s->done = true;
                    s->act(w);
                    return;
                }
            }
            if (s->clock.elapsed() < timeoutMs || s->watch.goOn())
                poll(s, timeoutMs);
        });
    }
    std::shared_ptr<State> state;
};

// Runs a dialog's modal loop with act() called from inside it; returns the dialog's result.
template <typename D>
int execWith(D &dialog, const std::function<void()> &act)
{
    QTimer::singleShot(0, &dialog, act);
    return dialog.exec();
}
