#pragma once

#include <QRect>
#include <QSize>
#include <QVector>

// The places or sizes the program gave a shown window, oldest first, and which of them the window
// system has answered. It answers each in turn, later than asked, so a report may answer a request
// older than the program's last one: under load such an answer comes after the window has been
// moved or resized again, even after a later request was answered, and is no user's. Where it tells
// only the last of several changes, the earlier requests stay unanswered.
template <typename Geometry>
class OMBR_OutstandingRequests
{
public:
    // Nothing asked is known (the window is shown, or the user's place is its own now).
    void clear();
    // Nothing asked is outstanding.
    bool isEmpty() const { return answeredCount == requested.size(); }
    // The program gave the window that geometry; the same one again, still outstanding, is one
    // request.
    void asked(const Geometry &geometry);
    // Whether reported answers an outstanding request (see answersRequest), without taking it off.
    bool answers(const Geometry &reported) const;
    // Whether reported is one the program asked for, outstanding or answered before. An answer to
    // an outstanding request answers every one asked before it too, and it as well unless kept (a
    // new place and a new size are told as two changes).
    bool answered(const Geometry &reported, bool keepAnswer = true);
    // Those outstanding, oldest first.
    QVector<Geometry> requests() const { return requested.mid(answeredCount); }

private:
    // No more than a window system leaves unanswered at a time; the first answeredCount answered.
    QVector<Geometry> requested;
    int answeredCount = 0;
};

using OMBR_GeometryRequests = OMBR_OutstandingRequests<QRect>;
