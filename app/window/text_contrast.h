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
