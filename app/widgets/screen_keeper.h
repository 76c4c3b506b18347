#pragma once

#include "app/widgets/geometry_requests.h"
#include "app/widgets/user_size.h"
#include "app/widgets/x11_frame.h"

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QMargins>
#include <QObject>
#include <QPoint>
#include <functional>
#include <optional>

class QWidget;

// What the keeper knows of a shown window when the window system reports a new place, size or
// frame for it.
struct FrameReport
{
    // The window system shows the window: before that its place and frame are still in flux.
    bool exposed = false;
    // Its frame now, and the one it was last kept with.
    QMargins frame;
    QMargins keptFrame;
    // The window manager moved or resized it while it took the window in.
    bool movedByWindowManager = false;
    // The user moved or resized it since it was shown.
    bool usersOwn = false;
    // It still stands where the keeper placed it over its parent.
    bool standsWherePlaced = false;
    // Its frame, as it was kept, lay wholly on the screen.
    bool wasOnScreen = false;
};

enum class FrameAnswer { LeaveAlone, KeepOnScreen, PlaceOverParentAndKeep, KeepTitleBarOnScreen };

// What the keeper does on such a report: a window is looked at only once it is shown; a new frame
// or the window manager's own move places it again over its parent where it still stands there,
// else keeps it on the screen; a window the user moved or resized is never placed again, and kept
// on the screen where it lay on it, else only its title bar is (the user's place kept otherwise).
FrameAnswer answerToFrameReport(const FrameReport &report);

// How long after its show, and after the window manager's last change to it, a window is still
// being taken in by the window manager (placed, framed, constrained).
constexpr qint64 windowManagerSettleMs = 500;
constexpr qint64 windowManagerHoldMs = 5000;
// How long a window manager's frame window stays unchanged before the keeper reads it: a window
// manager changes a frame, the window in it and the frame's extents in several steps.
constexpr qint64 frameQuietMs = 250;

// Whether a move or resize the window system reports, msSinceShown after the show and
// msSinceChanged after the window manager's last one (not an answer to a request of the
// program's; or the show, or the first exposure), is the window manager's: before the window is
// first exposed, and until it has stood still for a while after that, but never longer than the
// hold. Any later one is the user's.
bool takenInByWindowManager(qint64 msSinceShown, qint64 msSinceChanged, bool exposedYet);

// Keeps every window and dialog of the application wholly inside the available area of the
// screen it is on, frame (title bar and borders) included. A window shown for the first time
// without a place of its own opens over the middle of its parent window; every window shown is
// raised above the program's other windows and kept on its screen, once more after the call that
// showed it (which may still move it), again whenever the program makes it larger, while the
// window manager takes it in (places, frames or constrains it), and whenever its frame changes
// later (a theme change: the window manager sets the window's frame extents, or only changes its
// frame window). What the user does to a window (a move, a resize, also partly off the screen) is
// left as it is, but for its title bar, which a frame that grows later leaves on the screen.
class OMBR_ScreenKeeper : public QObject, public QAbstractNativeEventFilter
{
public:
    explicit OMBR_ScreenKeeper(QObject *parent = nullptr);
    ~OMBR_ScreenKeeper() override;

    // Whether the window manager has done taking in a shown window: a move or resize from now
    // on is the user's.
    static bool settled(const QWidget *window);

    // Whether the user moved or resized a shown window since its show (causeOfChange): a report
    // of a place or size the program asked for, late or in any order, is not.
    static bool movedByUser(const QWidget *window);

    // The frame around a shown window where the window manager changed its frame window later
    // and the frame extents it reports lag (fluxbox sets them only at its next style change):
    // read off the frame window once it stayed unchanged for frameQuietMs while the extents did
    // not change (see laterFrameMargins), until they change. None where they do not lag.
    static std::optional<QMargins> laggingFrame(const QWidget *window);

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What the keeper knows of a window from its show on.
    struct KeptWindow
    {
        // When it was shown, when the window manager last changed it (or it was first exposed),
        // and whether it was exposed since its show.
        qint64 shownAt = 0;
        qint64 changedAt = 0;
        bool exposedOnce = false;
        // The frame it was last kept with.
        QMargins keptFrame;
        // Where the keeper put it over its parent, while it stands there.
        std::optional<QPoint> placedAt;
        // Where it stood, its frame's corner, and how large it was before the keeper made it
        // smaller for a larger frame, and the size it was made: given back as the frame shrinks
        // again, while nobody resized it since.
        struct Fitted
        {
            QPoint corner;
            QSize from;
            QSize to;
        };
        std::optional<Fitted> fitted;
        // The window manager moved or resized it since the keeper last looked.
        bool movedByManager = false;
        // The user moved or resized it since its show.
        bool usersOwn = false;
        // The places and sizes the program gave it that the window system has not yet answered.
        OMBR_GeometryRequests asked;
        // Its frame window as last looked at while it held the window where the program knew it.
        std::optional<X11Frame> lastFrame;
        // A move or resize the window manager reported ahead of the X server (it tells the
        // window's new place before it has changed the frame), and the frame before it: judged
        // once the X server holds the window where reported.
        struct PendingChange
        {
            SizeChange change;
            QRect place;
            X11Frame before;
        };
        std::optional<PendingChange> pending;
        // The window manager's frame window around it whose changes the keeper hears of, when it
        // changed last, the frame extents reported then, whether a look once it is quiet is due,
        // and the frame read off it where those extents lag.
        quint32 watchedFrame = 0;
        qint64 frameChangedAt = 0;
        QMargins reportAtFrameChange;
        bool quietLookPending = false;
        std::optional<QMargins> laggingFrame;
        // The frame extents reported when it was last looked at.
        QMargins lastReported;
    };

    // Whether window still stands where the keeper placed it over its parent.
    bool standsWherePlaced(const QWidget *window) const;

    // Places window over its parent again where overParent, keeps it on its screen with
    // keepOnScreen, and notes whether it stands where it was placed.
    void placeAgain(QWidget *window, bool overParent, void (*keepOnScreen)(QWidget *));

    // Takes a shown window in: placed over its parent unless it has a place of its own, kept on
    // its screen, raised.
    void takeIn(QWidget *window, bool overParent);

    // Runs how, which moves or resizes window, then looks at the window's frame.
    void keep(QWidget *window, const std::function<void()> &how);

    // Answers what the window system reported of a shown window (answerToFrameReport).
    void lookAt(QWidget *window);

    // Where the keeper made the window smaller for a larger frame and nobody resized it since:
    // its size and its frame's corner as before, for a frame that is now `frame`.
    void giveBackRoom(QWidget *window, const QMargins &frame);
    // Notes what the keeper took of the window (which stood at `before` in frameBefore) for a new
    // frame, and what it gave back.
    void noteFitted(QWidget *window, const QRect &before, const QMargins &frameBefore);

    // lookAt, once what the window system reports now is handled.
    void lookLater(QWidget *window);

    // Notes a change of the window's frame window: it is looked at once that has stayed
    // unchanged for frameQuietMs.
    void noteFrameChange(QWidget *window);
    void lookOnceFrameQuiet(QWidget *window);

    // Notes a move or resize from the window system: the window manager's, or the user's.
    void noteOutsideChange(QWidget *window, const SizeChange &change);

    // Judges a pending change once the X server has the window's frame (read as `frame`) where
    // the window manager reported it; true where it did.
    bool judgePending(QWidget *window, const std::optional<X11Frame> &frame);

    // A window that went.
    void forget(QObject *window);

    // Set while the keeper itself moves or resizes a window.
    bool adjusting = false;
    // Every window shown, until it goes.
    QHash<const QObject *, KeptWindow> kept;
};
