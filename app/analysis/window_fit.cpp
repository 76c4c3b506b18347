#include "app/analysis/window_fit.h"

#include "app/widgets/window_report.h"

#include <algorithm>

namespace {

int fittedExtent(int current, int wanted, int room)
{
    return std::max(current, std::min(wanted, room));
}

// More sizes asked for than the window system leaves unanswered at a time.
constexpr int OutstandingKept = 16;

} // namespace

QSize fittedWindowSize(const WindowFit &fit)
{
    if (fit.userResized)
        return fit.current;
    int height = fittedExtent(fit.current.height(), fit.wanted.height(), fit.room.height());
    if (fit.all.isValid())
        height = std::max(std::min(height, fit.all.height()), std::min(fit.wanted.height(), fit.room.height()));
    return QSize(fittedExtent(fit.current.width(), fit.wanted.width(), fit.room.width()), height);
}

void ResizeJudge::shown(const QSize &size)
{
    outstanding.clear();
    reported = size;
    afterStateChange = false;
    managed = false;
}

void ResizeJudge::asked(const QSize &size)
{
    // The size the window system has already given needs no answer.
    if (outstanding.isEmpty() && size == reported)
        return;
    outstanding.append(size);
    if (outstanding.size() > OutstandingKept)
        outstanding.removeFirst();
}

void ResizeJudge::managedStateChanged()
{
    afterStateChange = true;
}

bool ResizeJudge::isUsersResize(const Report &report)
{
    // The size it has already: no resize at all (the window system tells it again as it shows
    // the window).
    if (report.size == reported)
        return false;
    const QSize before = reported;
    reported = report.size;
    const bool afterState = afterStateChange;
    afterStateChange = false;
    if (report.managedState) {
        if (!managed)
            beforeManaged = before;
        managed = true;
        return false;
    }
    // Out of its state the window manager gives the window its size from before, perhaps before
    // it tells that the state has changed.
    if (managed) {
        managed = false;
        if (answersRequest(beforeManaged, report.size))
            return false;
    }
    // The answer to one of the program's requests answers the earlier ones too.
    const auto asked = std::find_if(outstanding.begin(), outstanding.end(),
                                    [&report](const QSize &size) { return answersRequest(size, report.size); });
    if (asked != outstanding.end()) {
        outstanding.erase(outstanding.begin(), asked + 1);
        return false;
    }
    // Another size while a request is outstanding: the window manager's answer to the oldest.
    if (!outstanding.isEmpty()) {
        outstanding.removeFirst();
        return false;
    }
    return report.exposed && !afterState;
}
