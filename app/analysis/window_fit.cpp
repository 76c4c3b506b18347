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
    int height = fittedExtent(fit.current.height(), fit.wanted.height(), fit.room.height());
    if (fit.all.isValid())
        height = std::max(std::min(height, fit.all.height()), std::min(fit.wanted.height(), fit.room.height()));
    return QSize(fittedExtent(fit.current.width(), fit.wanted.width(), fit.room.width()), height);
}
