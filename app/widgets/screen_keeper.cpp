#include "app/widgets/screen_keeper.h"

#include "app/widgets/screen_area.h"
#include "app/widgets/user_size.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QWidget>
#include <QWindow>
#include <cstdlib>

#include <xcb/xcb.h>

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
// When it was shown, when the window manager last changed it (or it was first exposed), and
// whether it was exposed since its show.
const char *const shownAt = "_ombr_shown_at";
const char *const changedAt = "_ombr_changed_at";
const char *const exposedOnce = "_ombr_exposed";
// The window manager moved or resized it since the keeper last looked.
const char *const movedByManager = "_ombr_moved_by_manager";
// The user moved or resized it since its show.
const char *const usersOwn = "_ombr_users_own";

qint64 now()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

bool exposed(const QWidget *window)
{
    return window->windowHandle() && window->windowHandle()->isExposed();
}

// A window system's report of a place a pixel off the one the program asked for is the program's.
bool apart(const QRect &a, const QRect &b)
{
    return std::abs(a.x() - b.x()) > 1 || std::abs(a.y() - b.y()) > 1 || std::abs(a.width() - b.width()) > 1 ||
           std::abs(a.height() - b.height()) > 1;
}

bool standsWherePlaced(const QWidget *window)
{
    const QVariant at = window->property(placedAt);
    return at.isValid() && at.toPoint() == window->geometry().topLeft();
}

// Places a window over its parent again where overParent, keeps it on its screen with
// keepOnScreen, and notes whether it stands where it was placed.
void placeAgain(QWidget *window, bool overParent, void (*keepOnScreen)(QWidget *))
{
    if (overParent)
        placeOverParent(window);
    keepOnScreen(window);
    window->setProperty(placedAt, overParent ? QVariant(window->geometry().topLeft()) : QVariant());
}

} // namespace

FrameAnswer answerToFrameReport(const FrameReport &report)
{
    if (!report.exposed)
        return FrameAnswer::LeaveAlone;
    if (report.frame == report.keptFrame && !report.movedByWindowManager)
        return FrameAnswer::LeaveAlone;
    if (report.usersOwn)
        return report.wasOnScreen ? FrameAnswer::KeepOnScreen : FrameAnswer::LeaveAlone;
    return report.standsWherePlaced ? FrameAnswer::PlaceOverParentAndKeep : FrameAnswer::KeepOnScreen;
}

bool takenInByWindowManager(qint64 msSinceShown, qint64 msSinceChanged, bool exposedYet)
{
    return msSinceShown < windowManagerHoldMs && (!exposedYet || msSinceChanged < windowManagerSettleMs);
}

OMBR_ScreenKeeper::OMBR_ScreenKeeper(QObject *parent) : QObject(parent)
{
    qApp->installNativeEventFilter(this);
}

OMBR_ScreenKeeper::~OMBR_ScreenKeeper()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool OMBR_ScreenKeeper::settled(const QWidget *window)
{
    const QVariant shown = window->property(shownAt);
    if (!shown.isValid())
        return false;
    return !takenInByWindowManager(now() - shown.toLongLong(), now() - window->property(changedAt).toLongLong(),
                                   window->property(exposedOnce).toBool());
}

void OMBR_ScreenKeeper::keep(QWidget *window, const std::function<void()> &how)
{
    adjusting = true;
    how();
    lookAt(window);
    adjusting = false;
}

void OMBR_ScreenKeeper::lookAt(QWidget *window)
{
    FrameReport report;
    report.exposed = exposed(window);
    if (!report.exposed)
        return;
    report.frame = windowFrameMargins(window);
    report.keptFrame = window->property(keptFrame).value<QMargins>();
    report.movedByWindowManager = window->property(movedByManager).toBool();
    report.usersOwn = window->property(usersOwn).toBool();
    report.standsWherePlaced = standsWherePlaced(window);
    report.wasOnScreen =
        availableScreenArea(window).contains(window->geometry().marginsAdded(report.keptFrame));
    const bool wasAdjusting = adjusting;
    adjusting = true;
    const FrameAnswer answer = answerToFrameReport(report);
    if (answer != FrameAnswer::LeaveAlone)
        placeAgain(window, answer == FrameAnswer::PlaceOverParentAndKeep, keepFramedWindowOnScreen);
    adjusting = wasAdjusting;
    window->setProperty(keptFrame, QVariant::fromValue(report.frame));
    window->setProperty(movedByManager, false);
}

void OMBR_ScreenKeeper::lookLater(QWidget *window)
{
    QPointer<QWidget> later(window);
    QMetaObject::invokeMethod(
        this,
        [this, later] {
            if (later && later->isVisible())
                lookAt(later);
        },
        Qt::QueuedConnection);
}

void OMBR_ScreenKeeper::noteOutsideChange(QWidget *window, const SizeChange &change)
{
    if (causeOfChange(change) != SizeCause::Users) {
        window->setProperty(movedByManager, true);
        window->setProperty(changedAt, now());
        return;
    }
    // The user's: where the user put it, and at the user's size, it is not placed again.
    window->setProperty(usersOwn, true);
    window->setProperty(placedAt, QVariant());
}

bool OMBR_ScreenKeeper::nativeEventFilter(const QByteArray &eventType, void *message, long *)
{
    // A window manager that changes a frame later (a new theme) only sets the window's frame
    // extents, a property: Qt reads them again, and sends no event.
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto *notify = static_cast<const xcb_property_notify_event_t *>(message);
    for (QWidget *w : QApplication::topLevelWidgets())
        if (keptWindow(w) && w->isVisible() && w->internalWinId() == WId(notify->window))
            lookLater(w);
    return false;
}

bool OMBR_ScreenKeeper::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (adjusting)
        return false;
    // A window manager takes a window in after it is shown: it moves, resizes, frames and then
    // exposes its native window; the window is looked at again once that is handled.
    if (watched->isWindowType() && (type == QEvent::Expose || type == QEvent::Move || type == QEvent::Resize)) {
        auto *native = static_cast<QWindow *>(watched);
        QWidget *window = keptWindowOf(native);
        if (!window || !window->isVisible())
            return false;
        if (type == QEvent::Expose && native->isExposed() && !window->property(exposedOnce).toBool()) {
            window->setProperty(exposedOnce, true);
            window->setProperty(changedAt, now());
        }
        // The widget still has the place it had: the change is the window system's, not the program's.
        if (type != QEvent::Expose && event->spontaneous() && apart(native->geometry(), window->geometry())) {
            // The widget's size is the one the program asked last, still unanswered where the
            // native window had another.
            const auto *resize = type == QEvent::Resize ? static_cast<QResizeEvent *>(event) : nullptr;
            SizeChange change;
            change.exposed = exposed(window);
            change.takenIn = !settled(window);
            change.managedState = window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
            change.requestOutstanding = resize && resize->oldSize() != window->size();
            change.resized = resize && resize->size() != window->size();
            noteOutsideChange(window, change);
        }
        lookLater(window);
        return false;
    }
    if ((type != QEvent::Show && type != QEvent::Resize) || !watched->isWidgetType())
        return false;
    auto *w = static_cast<QWidget *>(watched);
    if (!keptWindow(w))
        return false;
    // A spontaneous resize comes from the window system: noted above.
    if (type == QEvent::Resize) {
        if (event->spontaneous() || !w->isVisible())
            return false;
        const QSize oldSize = static_cast<QResizeEvent *>(event)->oldSize();
        keep(w, [&] { keepGrownWindowOnScreen(w, oldSize); });
        return false;
    }
    w->setProperty(shownAt, now());
    w->setProperty(changedAt, now());
    w->setProperty(exposedOnce, exposed(w));
    w->setProperty(usersOwn, false);
    w->setProperty(movedByManager, false);
    keep(w, [&] {
        placeAgain(w, !w->testAttribute(Qt::WA_Moved), keepWindowOnScreen);
        w->setProperty(keptFrame, QVariant::fromValue(windowFrameMargins(w)));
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
                placeAgain(shown, standsWherePlaced(shown), keepWindowOnScreen);
                shown->setProperty(keptFrame, QVariant::fromValue(windowFrameMargins(shown)));
                shown->raise();
            });
        },
        Qt::QueuedConnection);
    return false;
}
