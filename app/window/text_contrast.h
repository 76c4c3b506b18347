#pragma once

#include <QColor>
#include <vector>

// How far two colours stand apart by their relative luminance: 1 (the same) to 21 (black on white).
double contrastRatio(const QColor &a, const QColor &b);

// The least contrast at which a text reads on its ground.
constexpr double readableContrast = 4.5;

// A text colour that reads on each of the grounds: the preferred one where it does, else black or
// white, whichever stands out more from the ground that is worst for it. An invalid preferred
// colour is never chosen.
QColor readableText(const QColor &preferred, const std::vector<QColor> &grounds);

// The colour a share (0 to 1) of the way from one colour to another.
QColor mixed(const QColor &from, const QColor &to, double share);

// The least contrast at which a control's picture (a box's edge, its mark) is seen on its ground.
constexpr double visibleContrast = 3.0;

// The preferred colour where it stands out from the ground by the least contrast, else that colour
// moved toward black or white, whichever stands out more from the ground, as little as it needs.
QColor standingOut(const QColor &preferred, const QColor &ground, double least);

// The colour that differs least from the ground on the way toward another colour and still stands
// out from it by the least contrast; past that colour toward black or white where it does not.
QColor leastStandingOut(const QColor &ground, const QColor &toward, double least);
