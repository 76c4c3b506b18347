#pragma once

#include <QString>
#include <functional>

class QPalette;

// The window style sheet's template, markers %1 to %13 unfilled.
const QString &styleSheetTemplate();

// The style sheet for a base font size (points) and the line height (pixels) of Tahoma at it.
QString buildStyleSheet(int baseFontSize, int lineHeight);

// Line height in pixels of Tahoma (or the font that stands in for it) at a point size.
int tahomaLineHeight(int pointSize);

// The largest size from 13 down to 8 points at which 45 lines of text take less than 90 % of
// the usable screen height, else 7.
int automaticBaseFontSize(int availableHeight,
                          const std::function<int(int)> &lineHeightAt = tahomaLineHeight);

// A palette is dark when its active window text is lighter than its active window.
bool isDarkPalette(const QPalette &p);
