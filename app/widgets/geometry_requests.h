#pragma once

#include <QRect>
#include <QVector>

// The places and sizes the program gave a shown window that the window system has not yet
// answered, oldest first. It answers each in turn, later than asked, so a report may answer a
// request older than the program's last one: under load such an answer comes after the window
// has been moved or resized again, and is no user's.
class OMBR_GeometryRequests
{
public:
    // Nothing asked is outstanding (the window is shown, or the user's place is its own now).
    void clear();
    // The program gave the window that geometry.
    void asked(const QRect &geometry);
    // Whether reported answers an outstanding request (see answersRequest): then every one asked
    // before it is answered too.
    bool answered(const QRect &reported);

private:
    QVector<QRect> outstanding;
};
