#include "app/widgets/screen_keeper.h"

#include "app/widgets/screen_area.h"

#include <QEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QWidget>

namespace {

// Menus, tool tips and pop-ups place themselves.
bool keptWindow(const QWidget *w)
{
    const Qt::WindowType type = w->windowType();
    return w->isWindow() && (type == Qt::Window || type == Qt::Dialog || type == Qt::SplashScreen);
}

// Where the keeper put a window that opened over its parent.
const char *const placedAt = "_ombr_placed_at";

} // namespace

OMBR_ScreenKeeper::OMBR_ScreenKeeper(QObject *parent) : QObject(parent) {}

bool OMBR_ScreenKeeper::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::Show && type != QEvent::Resize) || !watched->isWidgetType() || adjusting)
        return false;
    auto *w = static_cast<QWidget *>(watched);
    if (!keptWindow(w))
        return false;
    // A spontaneous resize comes from the window system: the user's own, left alone.
    if (type == QEvent::Resize) {
        if (event->spontaneous() || !w->isVisible())
            return false;
        adjusting = true;
        keepGrownWindowOnScreen(w, static_cast<QResizeEvent *>(event)->oldSize());
        adjusting = false;
        return false;
    }
    adjusting = true;
    const bool unplaced = !w->testAttribute(Qt::WA_Moved);
    if (unplaced)
        placeOverParent(w);
    keepWindowOnScreen(w);
    w->setProperty(placedAt, unplaced ? QVariant(w->pos()) : QVariant());
    w->raise();
    adjusting = false;
    // Posted, so it comes before anything the user does next. A dialog that set its own size as
    // it was shown (a message box) is placed over its parent again at that size.
    QPointer<QWidget> shown(w);
    QMetaObject::invokeMethod(
        this,
        [this, shown] {
            if (!shown || !shown->isVisible())
                return;
            adjusting = true;
            const QVariant at = shown->property(placedAt);
            shown->setProperty(placedAt, QVariant());
            if (at.isValid() && at.toPoint() == shown->pos())
                placeOverParent(shown);
            keepWindowOnScreen(shown);
            shown->raise();
            adjusting = false;
        },
        Qt::QueuedConnection);
    return false;
}
