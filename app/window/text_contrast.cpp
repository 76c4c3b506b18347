/*
 * Chooses colours that can be seen on given grounds, judging them by the ratio of their relative
 * luminances. A text colour is either kept or replaced by black or white, while a control's colour
 * is moved in small steps by mixed until contrastRatio reaches the wanted least.
 */
#include "app/window/text_contrast.h"

#include <algorithm>
#include <cmath>

namespace {

double luminance(const QColor &c)
{
    // Undoes the sRGB curve, so that the weighted sum below is linear: 0 for black and 1 for
    // white.
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = c.toRgb();
    return 0.2126 * channel(rgb.red()) + 0.7152 * channel(rgb.green()) + 0.0722 * channel(rgb.blue());
}

// The contrast of a text with the ground that is worst for it.
double leastContrast(const QColor &text, const std::vector<QColor> &grounds)
{
    // The highest possible ratio, 1.05 / 0.05. With no grounds it stands, so any valid preferred
    // text passes.
    double least = 21;
    for (const QColor &ground : grounds)
        least = std::min(least, contrastRatio(text, ground));
    return least;
}

QColor farthestFrom(const QColor &ground)
{
    const QColor black(Qt::black), white(Qt::white);
    return contrastRatio(black, ground) >= contrastRatio(white, ground) ? black : white;
}

// The first colour on the way from one colour to another, in steps of one level, that stands out
// from the ground by the least contrast; invalid where none does.
QColor firstStandingOut(const QColor &from, const QColor &to, const QColor &ground, double least)
{
    // Tried in order, because contrast may first fall and then rise when the way crosses the
    // ground's own luminance.
    for (int step = 0; step <= 255; ++step) {
        const QColor c = mixed(from, to, step / 255.0);
        if (contrastRatio(c, ground) >= least)
            return c;
    }
    return QColor();
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableText(const QColor &preferred, const std::vector<QColor> &grounds)
{
    if (preferred.isValid() && leastContrast(preferred, grounds) >= readableContrast)
        return preferred;
    const QColor black(Qt::black), white(Qt::white);
    return leastContrast(black, grounds) >= leastContrast(white, grounds) ? black : white;
}

QColor mixed(const QColor &from, const QColor &to, double share)
{
    const QColor a = from.toRgb(), b = to.toRgb();
    // Adding 0.5 rounds to the nearest level: from 10 to 20 at a share of 0.25 gives 13. Alpha is
    // not carried over.
    const auto level = [share](int x, int y) { return int(x + (y - x) * share + 0.5); };
    return QColor(level(a.red(), b.red()), level(a.green(), b.green()), level(a.blue(), b.blue()));
}

QColor standingOut(const QColor &preferred, const QColor &ground, double least)
{
    const QColor c = firstStandingOut(preferred, farthestFrom(ground), ground, least);
    // Where even black or white misses the least contrast, the better of the two is still
    // returned.
    return c.isValid() ? c : farthestFrom(ground);
}

QColor leastStandingOut(const QColor &ground, const QColor &toward, double least)
{
    // Here the walk finds a colour at its last step at the latest, since that step is the toward
    // colour itself.
    if (contrastRatio(toward, ground) >= least)
        return firstStandingOut(ground, toward, ground, least);
    return standingOut(toward, ground, least);
}
