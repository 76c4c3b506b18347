#pragma once

#include <QString>

// Number of frame-suffix styles (the entries of the frame-suffix combo box).
constexpr int frameSuffixStyleCount = 6;

// Suffix that tells apart the two DNG files of one source: a separator ("-" for an even
// style, "_" for an odd one) and a mark ("1"/"2", "A"/"B" or "a"/"b" for styles 0-1, 2-3 and
// 4-5). frame 0 is DNG #1, 1 is DNG #2; values outside 0..1 are clamped. A style outside 0..5
// (no combo entry chosen) gives the style-0 suffix.
QString frameSuffix(int style, int frame);

// The combo box entry of a style: the frame-0 suffix, a slash and the frame-1 suffix.
QString frameSuffixEntry(int style);
