/*
 * Converts between EXIF date text and numeric fields. Parse fills a local copy and assigns it only
 * once it has proved valid, so after a failure the object is cleared, not half filled.
 */
#include "dng_date_time.h"

#include <cstdio>
#include <cstring>

bool dng_date_time::IsValid() const
{
    // A cleared date fails on its zero year. Second 60 allows for a leap second.
    return fYear >= 1 && fYear <= 9999 && fMonth >= 1 && fMonth <= 12 && fDay >= 1 && fDay <= 31 &&
           fHour <= 23 && fMinute <= 59 && fSecond <= 60;
}

namespace {

// On failure out may hold the digits read so far. A terminating null is no digit, so reading stops
// there.
bool digits(const char *s, int n, uint32_t &out)
{
    out = 0;
    for (int i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        out = out * 10 + uint32_t(s[i] - '0');
    }
    return true;
}

} // namespace

bool dng_date_time::Parse(const char *text)
{
    *this = dng_date_time();
    if (!text || std::strlen(text) < 10)
        return false;
    dng_date_time d;
    // Separators are skipped unread: "2024-05-01" parses like "2024:05:01".
    if (!digits(text, 4, d.fYear) || !digits(text + 5, 2, d.fMonth) || !digits(text + 8, 2, d.fDay))
        return false;
    // With 10 to 18 characters, or a blank hour, the time stays 00:00:00.
    if (std::strlen(text) >= 19 && !(text[11] == ' ' && text[12] == ' ')) {
        if (!digits(text + 11, 2, d.fHour) || !digits(text + 14, 2, d.fMinute) || !digits(text + 17, 2, d.fSecond))
            return false;
    }
    if (!d.IsValid())
        return false;
    *this = d;
    return true;
}

void dng_date_time_info::DecodeExif(const char *text)
{
    Clear();
    if (fDateTime.Parse(text))
        fDateOnly = std::strlen(text) < 19;
}

dng_string dng_date_time_info::EncodeExif() const
{
    if (!IsValid())
        return dng_string();
    char buf[32];
    // The ranges IsValid checks keep this at 19 characters.
    std::snprintf(buf, sizeof buf, "%04u:%02u:%02u %02u:%02u:%02u", fDateTime.fYear, fDateTime.fMonth,
                  fDateTime.fDay, fDateTime.fHour, fDateTime.fMinute, fDateTime.fSecond);
    return dng_string(buf);
}
