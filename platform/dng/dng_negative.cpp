/*
 * Fills the parts of a negative that need checks or ownership handling: the EXIF record, the
 * mosaic pattern, the black levels and the profile list.
 */
#include "dng_negative.h"

#include "dng_exception.h"

dng_metadata::dng_metadata() : fExif(std::make_unique<dng_exif>()) {}

// The copy gets a record of its own, because fExif has a single owner.
dng_metadata::dng_metadata(const dng_metadata &other)
    : fExif(other.fExif ? other.fExif->Clone() : std::make_unique<dng_exif>()),
      fBaseOrientation(other.fBaseOrientation)
{
}

void dng_metadata::ResetExif(std::unique_ptr<dng_exif> exif)
{
    fExif = exif ? std::move(exif) : std::make_unique<dng_exif>();
}

std::unique_ptr<dng_metadata> dng_metadata::Clone(dng_memory_allocator &) const
{
    return std::make_unique<dng_metadata>(*this);
}

void dng_negative::SetBayerMosaic(uint32_t phase)
{
    // Each row holds four plane indexes, line by line: phase 1 is 0 1 / 1 2, that is R G / G B.
    static const uint8_t patterns[4][4] = {{1, 0, 2, 1}, {0, 1, 1, 2}, {2, 1, 1, 0}, {1, 2, 0, 1}};
    if (phase > 3)
        ThrowProgramError("Bad Bayer phase");
    SetCFAPattern(2, 2, patterns[phase]);
}

void dng_negative::SetCFAPattern(uint32_t rows, uint32_t cols, const uint8_t *pattern)
{
    if (rows == 0 || cols == 0 || rows > kMaxCFAPattern || cols > kMaxCFAPattern)
        ThrowProgramError("Bad CFA pattern size");
    // Cells outside rows x cols keep their older values, so readers must stay within these two
    // counts.
    fCFARows = rows;
    fCFACols = cols;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c)
            fCFAPattern[r][c] = pattern[r * cols + c];
}

void dng_negative::SetQuadBlacks(double b0, double b1, double b2, double b3)
{
    fBlackRows = fBlackCols = 2;
    fBlack[0][0] = b0;
    fBlack[0][1] = b1;
    fBlack[1][0] = b2;
    fBlack[1][1] = b3;
}

void dng_negative::AddProfile(std::unique_ptr<dng_camera_profile> profile)
{
    // A null profile is dropped here because ProfileByIndex dereferences its entry without a
    // check.
    if (profile)
        fProfiles.push_back(std::move(profile));
}
