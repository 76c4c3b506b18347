/*
 * Builds a suffix by arithmetic on the style: its parity picks the separator, its half the kind of
 * mark.
 */
#include "app/naming/frame_suffix.h"

#include <algorithm>

QString frameSuffix(int style, int frame)
{
    if (style < 0 || style >= frameSuffixStyleCount)
        style = 0;
    frame = std::clamp(frame, 0, 1);
    static const char firstMarks[] = {'1', 'A', 'a'};
    const QChar separator = QLatin1Char(style % 2 == 0 ? '-' : '_');
    // Style 3, frame 1: 3 / 2 picks 'A' and adding 1 gives 'B', hence "_B".
    const QChar mark = QLatin1Char(char(firstMarks[style / 2] + frame));
    return QStringLiteral("%1%2").arg(separator).arg(mark);
}

QString frameSuffixEntry(int style)
{
    return QStringLiteral("%1/%2").arg(frameSuffix(style, 0), frameSuffix(style, 1));
}
