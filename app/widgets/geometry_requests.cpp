#include "app/widgets/geometry_requests.h"

#include "app/widgets/window_report.h"

#include <algorithm>

namespace {

// More requests than the window system leaves unanswered at a time.
constexpr int OutstandingKept = 16;

} // namespace

template <typename Geometry>
void OMBR_OutstandingRequests<Geometry>::clear()
{
    outstanding.clear();
}

template <typename Geometry>
void OMBR_OutstandingRequests<Geometry>::asked(const Geometry &geometry)
{
    if (!outstanding.isEmpty() && outstanding.last() == geometry)
        return;
    outstanding.append(geometry);
    if (outstanding.size() > OutstandingKept)
        outstanding.removeFirst();
}

template <typename Geometry>
bool OMBR_OutstandingRequests<Geometry>::answers(const Geometry &reported) const
{
    return std::any_of(outstanding.begin(), outstanding.end(),
                       [&reported](const Geometry &geometry) { return answersRequest(geometry, reported); });
}

template <typename Geometry>
bool OMBR_OutstandingRequests<Geometry>::answered(const Geometry &reported, bool keepAnswer)
{
    const auto asked = std::find_if(outstanding.begin(), outstanding.end(),
                                    [&reported](const Geometry &geometry) { return answersRequest(geometry, reported); });
    if (asked == outstanding.end())
        return false;
    outstanding.erase(outstanding.begin(), keepAnswer ? asked : asked + 1);
    return true;
}

template class OMBR_OutstandingRequests<QRect>;
template class OMBR_OutstandingRequests<QSize>;
