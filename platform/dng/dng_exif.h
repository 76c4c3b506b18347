#pragma once

#include "dng_date_time.h"
#include "dng_rational.h"
#include "dng_string.h"
#include "dng_tiff_entry.h"

#include <memory>
#include <vector>

// The EXIF record of a DNG: the fields the kit works with by name, and every other tag of the
// source's Exif and GPS directories kept as it was read.
class dng_exif
{
public:
    dng_string fMake;        // 271, IFD0
    dng_string fModel;       // 272, IFD0
    dng_date_time_info fDateTime; // 306, IFD0
    dng_string fArtist;      // 315, IFD0
    dng_string fCopyright;   // 33432 first part (photographer)
    dng_string fCopyright2;  // 33432 second part (editor)
    dng_urational fExposureTime;      // 33434
    dng_srational fShutterSpeedValue; // 37377

    // Other Exif IFD tags, sorted by tag; pointers and the maker note are never kept here.
    std::vector<dng_tiff_entry> fExifEntries;
    // GPS IFD tags, sorted by tag.
    std::vector<dng_tiff_entry> fGPSEntries;

    std::unique_ptr<dng_exif> Clone() const { return std::make_unique<dng_exif>(*this); }

    // Stores an exposure time in seconds and the matching shutter speed value (APEX).
    // With snap the time is first moved to a standard shutter speed or a simpler fraction.
    // A time that is not positive and finite, or is above 100000 s, clears both.
    void SetExposureTime(double seconds, bool snap = true);
    static double SnapExposureTime(double seconds);

    const dng_tiff_entry *FindExifEntry(uint16_t tag) const;
    void SetExifEntry(dng_tiff_entry entry);
};
