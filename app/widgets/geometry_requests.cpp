#include "app/widgets/geometry_requests.h"

#include "app/widgets/window_report.h"

#include <algorithm>

namespace {

// More requests than the window system leaves unanswered at a time.
constexpr int OutstandingKept = 16;

} // namespace

void OMBR_GeometryRequests::clear()
{
    outstanding.clear();
}

void OMBR_GeometryRequests::asked(const QRect &geometry)
{
    if (!outstanding.isEmpty() && outstanding.last() == geometry)
        return;
    outstanding.append(geometry);
    if (outstanding.size() > OutstandingKept)
        outstanding.removeFirst();
}

bool OMBR_GeometryRequests::answered(const QRect &reported)
{
    const auto asked = std::find_if(outstanding.begin(), outstanding.end(),
                                    [&reported](const QRect &geometry) { return answersRequest(geometry, reported); });
    if (asked == outstanding.end())
        return false;
    // The one answered stays: the window system tells a new place and a new size as two changes.
    outstanding.erase(outstanding.begin(), asked);
    return true;
}
