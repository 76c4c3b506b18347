#pragma once

#include "common/progress_watch.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <memory>

// Answers the next modal dialog of type T that opens, by calling act on it from the event
// loop the dialog runs; answered() tells whether it ran. It looks for the dialog while it lives,
// for timeoutMs and past that as long as the test's processes work (see progress::Watch), and
// stops with its scope, so act never runs after what it refers to is gone. When it stops looking
// before its scope ends, it says on standard error where it was made and why it stopped; a modal
// dialog of another kind that stands open then is rejected, so that the test goes on to fail
// instead of waiting in that dialog's loop for ever.
template <typename T>
class ModalAnswer
{
public:
    explicit ModalAnswer(std::function<void(T *)> act, int timeoutMs = 5000, const char *file = __builtin_FILE(),
                         int line = __builtin_LINE())
        : state(std::make_shared<State>(timeoutMs, file, line))
    {
        state->act = std::move(act);
        state->clock.start();
        poll(state, timeoutMs);
    }
    ~ModalAnswer() { state->ended = true; }
    ModalAnswer(const ModalAnswer &) = delete;
    ModalAnswer &operator=(const ModalAnswer &) = delete;
    bool answered() const { return state->done; }
    // Whether it still looks for the dialog.
    bool looking() const { return !state->done && !state->gaveUp; }

private:
    struct State {
        State(int timeoutMs, const char *file, int line)
            : file(file), line(line), watch(file, line, timeoutMs, progress::Waiter::Working)
        {
        }
        const char *file;
        int line;
        std::function<void(T *)> act;
        QElapsedTimer clock;
        progress::Watch watch;
        bool done = false;
        bool ended = false;
        bool gaveUp = false;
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
            if (s->clock.elapsed() < timeoutMs || s->watch.goOn()) {
                poll(s, timeoutMs);
                return;
            }
            s->gaveUp = true;
            std::fprintf(stderr, "%s:%d: no %s opened as a modal dialog to be answered\n", s->file, s->line,
                         T::staticMetaObject.className());
            if (auto *other = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                std::fprintf(stderr, "%s:%d: rejected the %s \"%s\" that stood open instead\n", s->file, s->line,
                             other->metaObject()->className(), qPrintable(other->windowTitle()));
                other->reject();
            }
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

// Types path into a file dialog's name field, as a user does, and accepts the dialog once it holds
// that path alone; otherwise rejects it. Returns what the dialog held when it was rejected, or
// nothing. selectFile() is no way to choose: it moves the dialog to the path's parent folder, and
// leaves the name field as it was while the field has the focus, so that the dialog may hold the
// parent folder for good.
inline QString chooseInFileDialog(QFileDialog *d, const QString &path)
{
    auto *edit = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QString seen;
    if (!edit) {
        seen = QStringLiteral("a file dialog with no name field");
    } else {
        edit->setText(path);
        const QStringList held = d->selectedFiles();
        if (held != QStringList{path})
            seen = QStringLiteral("a file dialog in %1 holding \"%2\" after \"%3\" was typed")
                       .arg(d->directory().absolutePath(), held.join(QStringLiteral("\", \"")), path);
    }
    if (!seen.isEmpty()) {
        d->reject();
        return seen;
    }
    static_cast<QDialog *>(d)->accept();
    if (d->isVisible()) {
        d->reject();
        return QStringLiteral("a file dialog still open after it was accepted with \"%1\"").arg(path);
    }
    return {};
}
