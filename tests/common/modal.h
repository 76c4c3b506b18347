#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

// Answers the next modal dialog of type T that opens, by calling act on it from the event
// loop the dialog runs. Gives up after timeoutMs; answered() tells whether it ran.
template <typename T>
class ModalAnswer
{
public:
    explicit ModalAnswer(std::function<void(T *)> act, int timeoutMs = 5000)
        : state(std::make_shared<State>())
    {
        state->act = std::move(act);
        state->clock.start();
        poll(state, timeoutMs);
    }
    bool answered() const { return state->done; }

private:
    struct State {
        std::function<void(T *)> act;
        QElapsedTimer clock;
        bool done = false;
    };
    static void poll(std::shared_ptr<State> s, int timeoutMs)
    {
        QTimer::singleShot(10, [s, timeoutMs]() {
            if (auto *w = qobject_cast<T *>(QApplication::activeModalWidget())) {
                if (w->isVisible()) {
                    s->done = true;
                    s->act(w);
                    return;
                }
            }
            if (s->clock.elapsed() < timeoutMs)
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
