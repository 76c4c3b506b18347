/*
 * Compares the geometry asked for with the geometry reported, each number within one pixel.
 */
#include "app/widgets/window_report.h"

#include <cstdlib>

bool answersRequest(const QSize &asked, const QSize &reported)
{
    // Asked for 800x600, a report of 801x599 matches and 802x600 does not.
    return std::abs(asked.width() - reported.width()) <= 1 && std::abs(asked.height() - reported.height()) <= 1;
}

bool answersRequest(const QPoint &asked, const QPoint &reported)
{
    return std::abs(asked.x() - reported.x()) <= 1 && std::abs(asked.y() - reported.y()) <= 1;
}

bool answersRequest(const QRect &asked, const QRect &reported)
{
    // The right and bottom edges may differ by two: one from the corner, one from the size.
    return answersRequest(asked.topLeft(), reported.topLeft()) && answersRequest(asked.size(), reported.size());
}

bool sizedByWindowManager(Qt::WindowStates states)
{
    return bool(states & (Qt::WindowMaximized | Qt::WindowFullScreen));
}
