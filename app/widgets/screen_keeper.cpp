#include "app/widgets/screen_keeper.h"

#include "app/widgets/screen_area.h"
#include "app/widgets/user_size.h"
#include "app/widgets/window_report.h"
#include "app/widgets/x11_frame.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>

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

// Every keeper that runs: settled() asks the one that holds a window.
QList<const OMBR_ScreenKeeper *> &keepers()
{
    static QList<const OMBR_ScreenKeeper *> running;
    return running;
}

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

} // namespace

FrameAnswer answerToFrameReport(const FrameReport &report)
{
    if (!report.exposed)
        return FrameAnswer::LeaveAlone;
    if (report.frame == report.keptFrame && !report.movedByWindowManager)
        return FrameAnswer::LeaveAlone;
    if (report.usersOwn)
        return report.wasOnScreen ? FrameAnswer::KeepOnScreen : FrameAnswer::KeepTitleBarOnScreen;
    return report.standsWherePlaced ? FrameAnswer::PlaceOverParentAndKeep : FrameAnswer::KeepOnScreen;
}

bool takenInByWindowManager(qint64 msSinceShown, qint64 msSinceChanged, bool exposedYet)
{
    return msSinceShown < windowManagerHoldMs && (!exposedYet || msSinceChanged < windowManagerSettleMs);
}

OMBR_ScreenKeeper::OMBR_ScreenKeeper(QObject *parent) : QObject(parent)
{
    qApp->installNativeEventFilter(this);
    keepers().append(this);
}

OMBR_ScreenKeeper::~OMBR_ScreenKeeper()
{
    keepers().removeAll(this);
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool OMBR_ScreenKeeper::settled(const QWidget *window)
{
    for (const OMBR_ScreenKeeper *keeper : keepers()) {
        const auto held = keeper->kept.constFind(window);
        if (held != keeper->kept.constEnd())
            return !takenInByWindowManager(now() - held->shownAt, now() - held->changedAt, held->exposedOnce);
    }
    return false;
}

bool OMBR_ScreenKeeper::standsWherePlaced(const QWidget *window) const
{
    const auto held = kept.constFind(window);
    return held != kept.constEnd() && held->placedAt == window->geometry().topLeft();
}

void OMBR_ScreenKeeper::placeAgain(QWidget *window, bool overParent, void (*keepOnScreen)(QWidget *))
{
    if (overParent)
        placeOverParent(window);
    keepOnScreen(window);
    kept[window].placedAt = overParent ? std::optional<QPoint>(window->geometry().topLeft()) : std::nullopt;
}

void OMBR_ScreenKeeper::takeIn(QWidget *window, bool overParent)
{
    keep(window, [&] {
        placeAgain(window, overParent, keepWindowOnScreen);
        kept[window].keptFrame = windowFrameMargins(window);
        window->raise();
    });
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
    KeptWindow &held = kept[window];
    // A frame the window manager changes later may change no property of the window: its frame
    // window tells. A new one (a window manager that puts up new frames for a new theme) is a
    // change too.
    const QMargins reported = window->windowHandle()->frameMargins();
    if (held.laggingFrame && reported != held.reportAtFrameChange)
        held.laggingFrame.reset();
    const std::optional<X11Frame> frame = x11FrameOf(window);
    judgePending(window, frame);
    // A report that changes to the frame last read, where the frame window now holds the window
    // where the program knows it in another frame, tells the frame before (fluxbox sets the
    // extents of a style at the next one): the frame window's margins are taken until it changes.
    if (frame && held.lastFrame && reported != held.lastReported && reported == held.lastFrame->margins &&
        frame->id == held.lastFrame->id && frame->client == window->geometry() && frame->margins != reported) {
        held.laggingFrame = frame->margins;
        held.reportAtFrameChange = reported;
    }
    held.lastReported = reported;
    if (frame) {
        if (frame->id != held.watchedFrame) {
            watchX11Frame(frame->id);
            held.watchedFrame = frame->id;
            noteFrameChange(window);
        }
        // Kept where it holds the window where the program knows it: a reading ahead of what the
        // window system has told yet (the user's move, not yet heard of) would take that move
        // for one inside the frame.
        if (frame->client == window->geometry())
            held.lastFrame = frame;
    }
    report.frame = windowFrameMargins(window);
    report.keptFrame = held.keptFrame;
    report.movedByWindowManager = held.movedByManager;
    report.usersOwn = held.usersOwn;
    report.standsWherePlaced = standsWherePlaced(window);
    report.wasOnScreen =
        availableScreenArea(window).contains(window->geometry().marginsAdded(report.keptFrame));
    const bool wasAdjusting = adjusting;
    adjusting = true;
    const FrameAnswer answer = answerToFrameReport(report);
    const QRect before = window->geometry();
    if (answer == FrameAnswer::KeepTitleBarOnScreen)
        keepTitleBarOnScreen(window);
    else if (answer != FrameAnswer::LeaveAlone) {
        if (report.frame != report.keptFrame)
            giveBackRoom(window, report.frame);
        placeAgain(window, answer == FrameAnswer::PlaceOverParentAndKeep, keepFramedWindowOnScreen);
        // A window kept before the window manager told any frame stands in its first one already.
        if (report.frame != report.keptFrame)
            noteFitted(window, before, report.keptFrame.isNull() ? report.frame : report.keptFrame);
    }
    adjusting = wasAdjusting;
    KeptWindow &after = kept[window];
    after.keptFrame = report.frame;
    after.movedByManager = false;
}

void OMBR_ScreenKeeper::giveBackRoom(QWidget *window, const QMargins &frame)
{
    KeptWindow &held = kept[window];
    if (!held.fitted || window->size() != held.fitted->to)
        return;
    // Its frame's corner where it stood and its own size again; keepFramedWindowOnScreen then
    // takes only what the new frame still needs.
    const QSize size = held.fitted->from.expandedTo(window->minimumSize()).boundedTo(window->maximumSize());
    window->setGeometry(QRect(held.fitted->corner + QPoint(frame.left(), frame.top()), size));
}

void OMBR_ScreenKeeper::noteFitted(QWidget *window, const QRect &before, const QMargins &frameBefore)
{
    KeptWindow &held = kept[window];
    const QSize size = window->size();
    if (held.fitted) {
        if (size.width() >= held.fitted->from.width() && size.height() >= held.fitted->from.height())
            held.fitted.reset();
        else
            held.fitted->to = size;
        return;
    }
    if (size.width() < before.width() || size.height() < before.height())
        held.fitted = KeptWindow::Fitted{before.topLeft() - QPoint(frameBefore.left(), frameBefore.top()),
                                         before.size(), size};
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

void OMBR_ScreenKeeper::noteFrameChange(QWidget *window)
{
    KeptWindow &held = kept[window];
    held.frameChangedAt = now();
    held.reportAtFrameChange = window->windowHandle()->frameMargins();
    if (held.quietLookPending)
        return;
    held.quietLookPending = true;
    lookOnceFrameQuiet(window);
}

void OMBR_ScreenKeeper::lookOnceFrameQuiet(QWidget *window)
{
    QPointer<QWidget> later(window);
    const qint64 wait = std::max<qint64>(0, kept[window].frameChangedAt + frameQuietMs - now());
    QTimer::singleShot(int(wait), this, [this, later] {
        if (!later)
            return;
        KeptWindow &held = kept[later];
        if (!later->isVisible() || !later->windowHandle()) {
            held.quietLookPending = false;
            return;
        }
        if (now() - held.frameChangedAt < frameQuietMs) {
            lookOnceFrameQuiet(later);
            return;
        }
        held.quietLookPending = false;
        // The frame window changed and has stayed so, while the frame extents the window manager
        // reports did not change: they lag where the frame window holds the window otherwise.
        const QMargins reported = later->windowHandle()->frameMargins();
        const std::optional<X11Frame> frame = x11FrameOf(later);
        held.laggingFrame.reset();
        if (frame && frame->id == held.watchedFrame && reported == held.reportAtFrameChange && settled(later)) {
            const QMargins taken = laterFrameMargins(*frame, later->geometry(), reported);
            if (taken != reported)
                held.laggingFrame = taken;
        }
        lookAt(later);
    });
}

bool OMBR_ScreenKeeper::movedByUser(const QWidget *window)
{
    for (const OMBR_ScreenKeeper *keeper : keepers()) {
        const auto held = keeper->kept.constFind(window);
        if (held != keeper->kept.constEnd())
            return held->usersOwn;
    }
    return false;
}

std::optional<QMargins> OMBR_ScreenKeeper::laggingFrame(const QWidget *window)
{
    for (const OMBR_ScreenKeeper *keeper : keepers()) {
        const auto held = keeper->kept.constFind(window);
        if (held != keeper->kept.constEnd())
            return held->laggingFrame;
    }
    return std::nullopt;
}

void OMBR_ScreenKeeper::noteOutsideChange(QWidget *window, const SizeChange &change)
{
    KeptWindow &held = kept[window];
    const SizeCause cause = causeOfChange(change);
    if (cause != SizeCause::Users) {
        held.movedByManager = true;
        // The answer to the program's own request, also a late one, is not the window manager
        // still taking the window in.
        if (cause != SizeCause::AnswersRequest)
            held.changedAt = now();
        return;
    }
    // The user's: where the user put it, and at the user's size, it is not placed again.
    held.usersOwn = true;
    held.placedAt.reset();
    held.fitted.reset();
    held.asked.clear();
}

bool OMBR_ScreenKeeper::judgePending(QWidget *window, const std::optional<X11Frame> &frame)
{
    KeptWindow &held = kept[window];
    if (!held.pending || !frame || frame->client != held.pending->place)
        return false;
    SizeChange change = held.pending->change;
    change.reframed = windowManagerReframed(held.pending->before, *frame);
    held.pending.reset();
    noteOutsideChange(window, change);
    return true;
}

void OMBR_ScreenKeeper::forget(QObject *window)
{
    kept.remove(window);
}

bool OMBR_ScreenKeeper::nativeEventFilter(const QByteArray &eventType, void *message, long *)
{
    // A window manager that changes a frame later (a new theme) sets the window's frame extents, a
    // property: Qt reads them again, and sends no event. Some change only the frame window (or
    // set the extents later): its geometry is watched.
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const int type = event->response_type & 0x7f;
    if (type == XCB_PROPERTY_NOTIFY) {
        const auto *notify = static_cast<const xcb_property_notify_event_t *>(message);
        for (QWidget *w : QApplication::topLevelWidgets())
            if (keptWindow(w) && w->isVisible() && w->internalWinId() == WId(notify->window))
                lookLater(w);
    } else if (type == XCB_CONFIGURE_NOTIFY) {
        const auto *notify = static_cast<const xcb_configure_notify_event_t *>(message);
        for (QWidget *w : QApplication::topLevelWidgets()) {
            const auto held = kept.find(w);
            if (held == kept.end() || !w->isVisible() || !w->windowHandle())
                continue;
            const bool ofFrame = held->watchedFrame == notify->window;
            if (ofFrame)
                noteFrameChange(w);
            // The frame or the window in it moved: a change reported ahead of it is judged now.
            const bool moved = ofFrame || w->internalWinId() == WId(notify->window);
            if (moved && held->pending && judgePending(w, x11FrameOf(w)))
                lookLater(w);
        }
    }
    return false;
}

bool OMBR_ScreenKeeper::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // Every place and size the program gives a shown window, the keeper's own included, until the
    // window system answers it.
    if ((type == QEvent::Move || type == QEvent::Resize) && watched->isWidgetType() && !event->spontaneous()) {
        const auto held = kept.find(watched);
        if (held != kept.end())
            held->asked.asked(static_cast<QWidget *>(watched)->geometry());
    }
    if (adjusting)
        return false;
    // A window manager takes a window in after it is shown: it moves, resizes, frames and then
    // exposes its native window; the window is looked at again once that is handled.
    if (watched->isWindowType() && (type == QEvent::Expose || type == QEvent::Move || type == QEvent::Resize)) {
        auto *native = static_cast<QWindow *>(watched);
        QWidget *window = keptWindowOf(native);
        if (!window || !window->isVisible())
            return false;
        KeptWindow &held = kept[window];
        if (type == QEvent::Expose && native->isExposed() && !held.exposedOnce) {
            held.exposedOnce = true;
            held.changedAt = now();
        }
        // The answer to a request the program made before its last one (the window system
        // answers late under load): as much the program's as an answer to the last.
        const bool answersEarlier = type != QEvent::Expose && event->spontaneous() && held.asked.answered(native->geometry());
        // The widget still has the place it had: the change is the window system's, not the program's.
        // While the window manager takes the window in, a change of a pixel is its own too (a
        // border it adds late): the keeper looks at the window again for it.
        if (type != QEvent::Expose && event->spontaneous() &&
            (!answersRequest(window->geometry(), native->geometry()) ||
             (!settled(window) && native->geometry() != window->geometry()))) {
            // The widget's size is the one the program asked last, still unanswered where the
            // native window had another.
            const auto *resize = type == QEvent::Resize ? static_cast<QResizeEvent *>(event) : nullptr;
            SizeChange change;
            change.exposed = exposed(window);
            change.takenIn = !settled(window);
            change.managedState = sizedByWindowManager(window->windowState());
            // A pixel off what the program has is no user's: the window manager framing it.
            change.answersRequest = answersEarlier || answersRequest(window->geometry(), native->geometry());
            change.requestOutstanding = resize && resize->oldSize() != window->size();
            change.resized = resize && resize->size() != window->size();
            // A move that comes with a new frame is the window manager's. Where that decides, the
            // frame is read where the X server holds the window as reported: a window manager
            // tells the new place before it moves the frame and the window in it.
            held.pending.reset();
            // A report of the place the frame last read held, since left at the program's request,
            // tells nothing new.
            bool told = false;
            if (held.lastFrame) {
                const std::optional<X11Frame> frame = x11FrameOf(window);
                SizeChange withFrame = change;
                withFrame.reframed = true;
                told = frame && *frame == *held.lastFrame && native->geometry() == frame->client;
                if (frame && frame->client != native->geometry() && causeOfChange(withFrame) != causeOfChange(change))
                    held.pending = KeptWindow::PendingChange{change, native->geometry(), *held.lastFrame};
                else
                    change.reframed = frame && windowManagerReframed(*held.lastFrame, *frame);
            }
            if (!held.pending && !told)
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
        // The program's own size: what the keeper took for a frame is not given back over it.
        kept[w].fitted.reset();
        keep(w, [&] { keepGrownWindowOnScreen(w, oldSize); });
        return false;
    }
    KeptWindow &held = kept[w];
    held = KeptWindow();
    held.shownAt = held.changedAt = now();
    held.exposedOnce = exposed(w);
    connect(w, &QObject::destroyed, this, &OMBR_ScreenKeeper::forget, Qt::UniqueConnection);
    takeIn(w, !w->testAttribute(Qt::WA_Moved));
    // Posted, so it comes before anything the user does next. A dialog that set its own size as
    // it was shown (a message box) is placed over its parent again at that size.
    QPointer<QWidget> shown(w);
    QMetaObject::invokeMethod(
        this,
        [this, shown] {
            if (shown && shown->isVisible())
                takeIn(shown, standsWherePlaced(shown));
        },
        Qt::QueuedConnection);
    return false;
}
