#pragma once

#include <QRect>
#include <QSize>
#include <QVector>

// The places or sizes the program gave a shown window that the window system has not yet
// answered, oldest first. It answers each in turn, later than asked, so a report may answer a
// request older than the program's last one: under load such an answer comes after the window
// has been moved or resized again, and is no user's. Where it tells only the last of several
// changes, the earlier requests stay unanswered.
template <typename Geometry>
class OMBR_OutstandingRequests
{
public:
    // Nothing asked is outstanding (the window is shown, or the user's place is its own now).
    void clear();
    bool isEmpty() const { return outstanding.isEmpty(); }
    // The program gave the window that geometry; the same one again is one request.
    void asked(const Geometry &geometry);
    // Whether reported answers an outstanding request (see answersRequest), without taking it off.
    bool answers(const Geometry &reported) const;
    // Whether reported answers an outstanding request: then every one asked before it is answered
    // too, and it as well unless kept (a new place and a new size are told as two changes).
    bool answered(const Geometry &reported, bool keepAnswer = true);
    // Those outstanding, oldest first.
    const QVector<Geometry> &requests() const { return outstanding; }

private:
    QVector<Geometry> outstanding;
};

using OMBR_GeometryRequests = OMBR_OutstandingRequests<QRect>;
