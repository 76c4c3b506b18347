#pragma once

#include "app/widgets/geometry_requests.h"

#include <QSize>
#include <optional>

// Why the window system gave a shown window a new size or place.
enum class SizeCause {
    // The size it has already, told again.
    Unchanged,
    // The window manager's, while it maps the window (before the window is first exposed).
    BeforeExposed,
    // The window manager's move, while it still takes the window in after that (places or frames
    // it).
    TakenIn,
    // The window manager's move of the window as it changed the window's frame (a taller title bar
    // pushes the window down, a new frame window takes it in).
    Reframed,
    // For a state the window manager sizes the window for (maximised or full screen).
    ManagedState,
    // The size the window gets back out of such a state.
    OutOfManagedState,
    // The answer to one of the program's own requests.
    AnswersRequest,
    // The window manager's answer to a request of the program's, cut down.
    CutsRequest,
    // The user's: a move or resize of the user's own.
    Users,
};

// How the cause reads in the debug log.
const char *sizeCauseName(SizeCause cause);

// What is known of a change the window system reports for a shown window.
struct SizeChange
{
    // The window system has shown the window (its first expose came).
    bool exposed = true;
    // The window manager is still taking the window in (see takenInByWindowManager).
    bool takenIn = false;
    // It is in a state the window manager sizes it for.
    bool managedState = false;
    // It has just left such a state, at the size it had before.
    bool outOfManagedState = false;
    // It is the size or place the program asked for.
    bool answersRequest = false;
    // A request of the program's is still outstanding.
    bool requestOutstanding = false;
    // It changes the window's size, not only its place.
    bool resized = true;
    // The window manager changed the window's frame meanwhile (see windowManagerReframed).
    bool reframed = false;
    // It is a request of the program's cut down to the room the screen leaves the window.
    bool cutToScreen = false;
};

// The one judgement of whether a change is the user's: one that answers no request of the
// program's, not even cut down to the screen, and is not for a state of the window manager's,
// once the window is exposed. A move that comes with a change of the window's frame is the window
// manager's at any time: the user moves a window with its frame. While the window manager still
// takes the window in, it moves the window on its own (places and frames it), and a size other
// than the one asked while a request is outstanding is its answer cut down; once it is done,
// neither is its own.
SizeCause causeOfChange(const SizeChange &change);

// Tells which of the sizes the window system reports for a shown window answer the program's
// own requests: late, a pixel off where the window is scaled to the screen's pixels, several at
// once where the window system tells only the last, or cut down to the screen; and which are for
// a state of the window manager's. Each report is judged by causeOfChange on what the window
// system reports alone, not on how soon after a request or a show it comes: under load it tells
// the user's resize as the only change, with the program's last request still unanswered.
class SizeRequests
{
public:
    // The window is shown at that size: nothing the program asked for before is outstanding, but
    // the size itself.
    void shown(const QSize &size);
    // The program asked for a size.
    void asked(const QSize &size);
    // The window went into or out of a state the window manager sizes it for.
    void managedStateChanged();

    struct Report
    {
        QSize size;
        // Whether the window system has shown the window (its first expose came).
        bool exposed = true;
        // Whether it is in a state the window manager sizes it for.
        bool managedState = false;
        // The largest size the window's screen leaves it (its frame, as now, included).
        QSize room;
    };
    // Why the window has the reported size.
    SizeCause judge(const Report &report);

private:
    // The outstanding request that exceeds room and that size is cut down to, if any.
    std::optional<QSize> cutToRoom(const QSize &size, const QSize &room) const;

    OMBR_OutstandingRequests<QSize> outstanding;
    QSize reported;
    bool afterStateChange = false;
    // The size the window had before the window manager last sized it for a state of its own:
    // the size it gives back when the window leaves that state.
    QSize beforeManaged;
    bool managed = false;
};
