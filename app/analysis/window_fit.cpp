#include "app/analysis/window_fit.h"

#include <algorithm>

namespace {

int fittedExtent(int current, int wanted, int room)
{
    return std::max(current, std::min(wanted, room));
}

} // namespace

QSize fittedWindowSize(const WindowFit &fit)
{
    if (fit.userResized)
        return fit.current;
    return QSize(fittedExtent(fit.current.width(), fit.wanted.width(), fit.room.width()),
                 fittedExtent(fit.current.height(), fit.wanted.height(), fit.room.height()));
}
