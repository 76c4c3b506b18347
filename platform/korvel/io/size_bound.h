#pragma once
// The most bytes one read from a file may take, checked before anything is allocated for it.
// A file's length is no bound: a sparse file claims gigabytes on a few blocks of disk. So each
// read is bounded by what its geometry can need (a raw frame's worst-case coding) or, for data
// without such a bound (thumbnails, metadata), by a cap of our own.

#include "io/refusal.h"

#include <cstdint>
#include <string>

namespace korvel {

// Thumbnails and previews: several times the largest camera preview JPEG.
constexpr uint64_t kMaxThumbnailBytes = uint64_t(32) << 20;
// One EXIF value, a maker note or a metadata block read whole: far above any camera's.
constexpr uint64_t kMaxMetadataBytes = uint64_t(4) << 20;

struct SizeBound {
    std::string what;   // what is read, for the reason: "raw strip", "thumbnail"
    uint64_t most = 0;  // bytes
    const char *basis;  // why that many: "its frame's coding can take", "the thumbnail cap allows"
};

// True when length is within the bound; otherwise false, with "<what> of <length> bytes is
// above the <most> bytes <basis>" in why (when given).
inline bool withinBound(uint64_t length, const SizeBound &bound, Refusal *why)
{
    if (length <= bound.most)
        return true;
    return refuse(why, false, "%s of %llu bytes is above the %llu bytes %s", bound.what.c_str(),
                  (unsigned long long)length, (unsigned long long)bound.most, bound.basis);
}

} // namespace korvel
