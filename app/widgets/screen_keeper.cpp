#include "app/widgets/screen_keeper.h"

#include "app/widgets/screen_area.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QWidget>
#include <QWindow>

Q_DECLARE_METATYPE(QMargins)

namespace {

// Menus, tool tips and pop-ups place themselves.
bool keptWindow(const QWidget *w)
{
    const Qt::WindowType type = w->windowType();
    return w->isWindow() && (type == Qt::Window || type == Qt::Dialog || type == Qt::SplashScreen);
}

// The kept window whose native window this is.
QWidget *keptWindowOf(const QWindow *native)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->windowHandle() == native && keptWindow(w))
            return w;
    return nullptr;
}

// Where the keeper put a window that opened over its parent, while it stands there.
const char *const placedAt = "_ombr_placed_at";
// The frame a window was last kept with.
const char *const keptFrame = "_ombr_kept_frame";

} // namespace

OMBR_ScreenKeeper::OMBR_ScreenKeeper(QObject *parent) : QObject(parent) {}

void OMBR_ScreenKeeper::keep(QWidget *window, const std::function<void()> &how)
{
    adjusting = true;
    how();
    // A frame other than the one the window was last kept with: the window manager framed it
    // after its show. Placed and kept again with that frame.
    const QMargins frame = windowFrameMargins(window);
    if (frame != window->property(keptFrame).value<QMargins>()) {
        placeAgain(window, keepFramedWindowOnScreen);
        window->setProperty(keptFrame, QVariant::fromValue(frame));
    }
    adjusting = false;
}

void OMBR_ScreenKeeper::placeAgain(QWidget *window, void (*keepOnScreen)(QWidget *))
{
    const QVariant at = window->property(placedAt);
    const bool stays = at.isValid() && at.toPoint() == window->geometry().topLeft();
    if (stays)
        placeOverParent(window);
    keepOnScreen(window);
    window->setProperty(placedAt, stays ? QVariant(window->geometry().topLeft()) : QVariant());
}

bool OMBR_ScreenKeeper::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (adjusting)
        return false;
    // A window manager frames a window after it is shown, and then moves or exposes its native
    // window; the window is looked at again once that is handled. A move of the user's leaves the
    // frame as it was, and the window where the user put it.
    if (watched->isWindowType() && (type == QEvent::Expose || type == QEvent::Move || type == QEvent::Resize)) {
        QPointer<QWidget> window(keptWindowOf(static_cast<QWindow *>(watched)));
        if (window)
            QMetaObject::invokeMethod(
                this,
                [this, window] {
                    // Before the window system shows it, its place and frame are still in flux.
                    if (window && window->isVisible() && window->windowHandle()->isExposed())
                        keep(window, [] {});
                },
                Qt::QueuedConnection);
        return false;
    }
    if ((type != QEvent::Show && type != QEvent::Resize) || !watched->isWidgetType())
        return false;
    auto *w = static_cast<QWidget *>(watched);
    if (!keptWindow(w))
        return false;
    // A spontaneous resize comes from the window system: the user's own, left alone.
    if (type == QEvent::Resize) {
        if (event->spontaneous() || !w->isVisible())
            return false;
        const QSize oldSize = static_cast<QResizeEvent *>(event)->oldSize();
        keep(w, [&] { keepGrownWindowOnScreen(w, oldSize); });
        return false;
    }
    keep(w, [&] {
        const bool unplaced = !w->testAttribute(Qt::WA_Moved);
        if (unplaced)
            placeOverParent(w);
        keepWindowOnScreen(w);
        w->setProperty(placedAt, unplaced ? QVariant(w->geometry().topLeft()) : QVariant());
        w->raise();
    });
    // Posted, so it comes before anything the user does next. A dialog that set its own size as
    // it was shown (a message box) is placed over its parent again at that size.
    QPointer<QWidget> shown(w);
    QMetaObject::invokeMethod(
        this,
        [this, shown] {
            if (!shown || !shown->isVisible())
                return;
            keep(shown, [&] {
                placeAgain(shown, keepWindowOnScreen);
                shown->raise();
            });
        },
        Qt::QueuedConnection);
    return false;
}
