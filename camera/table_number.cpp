/*
 * Rounds a number through float and decimal text; zero, infinities and NaN return before the text
 * step.
 */
#include "camera/table_number.h"

#include <charconv>
#include <cmath>

double tableNumber(double value)
{
    const float narrowed = static_cast<float>(value);
    if (!std::isfinite(narrowed) || narrowed == 0.0f)
        return narrowed;
    const double wide = narrowed;
    char text[64];
    // Precision 15 counts decimals in fixed form but significant digits in general form.
    const auto format = std::fabs(wide) < 1.0 ? std::chars_format::fixed : std::chars_format::general;
    const auto written = std::to_chars(text, text + sizeof text, wide, format, 15);
    double result = wide;
    std::from_chars(text, written.ptr, result);
    return result;
}
