#pragma once

#include "dng_string.h"

#include <cstdint>

class dng_date_time
{
public:
    uint32_t fYear = 0;
    uint32_t fMonth = 0;
    uint32_t fDay = 0;
    uint32_t fHour = 0;
    uint32_t fMinute = 0;
    uint32_t fSecond = 0;

    bool IsValid() const;
    // Parses the EXIF form "YYYY:MM:DD HH:MM:SS" (the time may be missing or blank).
    bool Parse(const char *text);
};

// A date and time as EXIF carries it, with its optional parts.
class dng_date_time_info
{
public:
    bool fDateOnly = true;
    dng_date_time fDateTime;
    dng_string fSubseconds;
    dng_string fTimeZone;

    bool IsValid() const { return fDateTime.IsValid(); }
    void Clear() { *this = dng_date_time_info(); }
    // From the EXIF text form; invalid text leaves the record cleared.
    void DecodeExif(const char *text);
    // "YYYY:MM:DD HH:MM:SS" (19 characters); empty when not valid.
    dng_string EncodeExif() const;
};
