#include "app/widgets/user_size.h"

#include "app/widgets/window_report.h"

#include <algorithm>

const char *sizeCauseName(SizeCause cause)
{
    switch (cause) {
    case SizeCause::Unchanged:
        return "unchanged";
    case SizeCause::BeforeExposed:
        return "the window manager's, before the window is exposed";
    case SizeCause::TakenIn:
        return "the window manager's, while it takes the window in";
    case SizeCause::Reframed:
        return "the window manager's, as it changed the frame";
    case SizeCause::ManagedState:
        return "the window manager's, for a maximised or full-screen window";
    case SizeCause::OutOfManagedState:
        return "the window manager's, out of a maximised or full-screen state";
    case SizeCause::AnswersRequest:
        return "the answer to a request";
    case SizeCause::CutsRequest:
        return "the window manager's, a request cut down";
    case SizeCause::Users:
        return "the user's";
    }
    return "unknown";
}

SizeCause causeOfChange(const SizeChange &change)
{
    if (!change.exposed)
        return SizeCause::BeforeExposed;
    if (change.managedState)
        return SizeCause::ManagedState;
    if (change.outOfManagedState)
        return SizeCause::OutOfManagedState;
    if (change.answersRequest)
        return SizeCause::AnswersRequest;
    if (change.cutToScreen)
        return SizeCause::CutsRequest;
    if (change.reframed && !change.resized)
        return SizeCause::Reframed;
    // Once the window manager has done with the window, a request left unanswered (the window
    // system told only a later size) does not take the user's size for its answer.
    if (change.takenIn && change.requestOutstanding)
        return SizeCause::CutsRequest;
    if (change.takenIn && !change.resized)
        return SizeCause::TakenIn;
    return SizeCause::Users;
}

void SizeRequests::shown(const QSize &size)
{
    outstanding.clear();
    // The window is mapped at that size, which a window manager may change as it takes the
    // window in (openbox gives 100 x 30 first) and give back later: that is no user's.
    outstanding.asked(size);
    reported = size;
    afterStateChange = false;
    managed = false;
}

void SizeRequests::asked(const QSize &size)
{
    // The size the window system has already given needs no answer.
    if (outstanding.isEmpty() && size == reported)
        return;
    outstanding.asked(size);
}

void SizeRequests::managedStateChanged()
{
    afterStateChange = true;
}

std::optional<QSize> SizeRequests::cutToRoom(const QSize &size, const QSize &room) const
{
    if (!room.isValid())
        return std::nullopt;
    for (const QSize &request : outstanding.requests())
        if ((request.width() > room.width() || request.height() > room.height()) &&
            answersRequest(request.boundedTo(room), size))
            return request;
    return std::nullopt;
}

SizeCause SizeRequests::judge(const Report &report)
{
    // The size it has already: no resize at all (the window system tells it again as it shows
    // the window).
    if (report.size == reported)
        return SizeCause::Unchanged;
    const QSize before = reported;
    reported = report.size;
    SizeChange change;
    change.exposed = report.exposed;
    change.managedState = report.managedState;
    // A size that comes with a change of the state is the window manager's.
    change.outOfManagedState = afterStateChange;
    afterStateChange = false;
    if (report.managedState) {
        if (!managed)
            beforeManaged = before;
        managed = true;
    } else if (managed) {
        // Out of its state the window manager gives the window its size from before, perhaps
        // before it tells that the state has changed.
        managed = false;
        change.outOfManagedState = change.outOfManagedState || answersRequest(beforeManaged, report.size);
    }
    // The answer to one of the program's requests answers the earlier ones too.
    change.answersRequest = outstanding.answers(report.size);
    const std::optional<QSize> cut = change.answersRequest ? std::nullopt : cutToRoom(report.size, report.room);
    change.cutToScreen = cut.has_value();
    change.requestOutstanding = !outstanding.isEmpty();
    const SizeCause cause = causeOfChange(change);
    // Only an answer takes requests off: a size the window manager gives as it maps the window
    // (100 x 30 under openbox) answers none, and the answer that still comes for it is no
    // resize of the user's.
    if (change.answersRequest && !change.managedState)
        outstanding.answered(report.size, false);
    else if (cut)
        outstanding.answered(*cut, false);
    else if (cause == SizeCause::Users)
        // The user's size is the window's from now on: what the program asked before is past.
        outstanding.clear();
    return cause;
}
