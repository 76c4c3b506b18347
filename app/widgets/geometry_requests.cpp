/*
 * Keeps requests in one list, with answeredCount as the border between answered and outstanding
 * ones. New requests join at the end, and a matching report moves the border forward. Answered
 * entries stay until cleared or pushed out, so a late repeat of an old answer is still recognised.
 */
#include "app/widgets/geometry_requests.h"

#include "app/widgets/window_report.h"

#include <algorithm>

namespace {

// More requests than the window system leaves unanswered at a time.
constexpr int RequestsKept = 16;

} // namespace

template <typename Geometry>
void OMBR_OutstandingRequests<Geometry>::clear()
{
    requested.clear();
    answeredCount = 0;
}

template <typename Geometry>
void OMBR_OutstandingRequests<Geometry>::asked(const Geometry &geometry)
{
    if (!isEmpty() && requested.last() == geometry)
        return;
    requested.append(geometry);
    if (requested.size() > RequestsKept) {
        requested.removeFirst();
        answeredCount = std::max(0, answeredCount - 1);
    }
}

template <typename Geometry>
bool OMBR_OutstandingRequests<Geometry>::answers(const Geometry &reported) const
{
    return std::any_of(requested.begin() + answeredCount, requested.end(),
                       [&reported](const Geometry &geometry) { return answersRequest(geometry, reported); });
}

template <typename Geometry>
bool OMBR_OutstandingRequests<Geometry>::answered(const Geometry &reported, bool keepAnswer)
{
    const auto answering = [&reported](const Geometry &geometry) { return answersRequest(geometry, reported); };
    const auto outstanding = requested.begin() + answeredCount;
    const auto asked = std::find_if(outstanding, requested.end(), answering);
    if (asked == requested.end())
        return std::any_of(requested.begin(), outstanding, answering);
    // With A, B and C outstanding, a report matching only B sets the count to 1, or to 2 when the
    // answer is not kept; A counts as answered either way.
    answeredCount = int(asked - requested.begin()) + (keepAnswer ? 0 : 1);
    return true;
}

template class OMBR_OutstandingRequests<QRect>;
template class OMBR_OutstandingRequests<QSize>;
