/*
 * Holds a raw image together with the values that describe it, from geometry, mosaic and levels to
 * colour calibration, profiles and metadata. A caller fills a dng_negative through its setters,
 * and a writer reads the same values back through the getters. Most setters store what they are
 * given without checking it, so consistency between fields is up to the caller. Images, profiles
 * and private data are handed over by unique_ptr, and the getters lend pointers or references that
 * the negative still owns.
 */
#pragma once

#include "dng_camera_profile.h"
#include "dng_exif.h"
#include "dng_image.h"
#include "dng_matrix.h"
#include "dng_memory.h"
#include "dng_orientation.h"
#include "dng_rational.h"
#include "dng_rect.h"
#include "dng_string.h"

#include <memory>
#include <vector>

// EXIF record and orientation of a negative; the image writer takes a copy of it.
class dng_metadata
{
public:
    // Makes an empty EXIF record at once, so that GetExif has something to return before ResetExif
    // is called.
    dng_metadata();
    dng_metadata(const dng_metadata &other);
    // Copies are made by construction or Clone; an existing object cannot be assigned over.
    dng_metadata &operator=(const dng_metadata &) = delete;

    // The pointer is lent: ResetExif destroys the record it points at, so fetch it again after
    // that call.
    const dng_exif *GetExif() const { return fExif.get(); }
    dng_exif *GetExif() { return fExif.get(); }
    // Takes the record over; a null record leaves an empty one.
    void ResetExif(std::unique_ptr<dng_exif> exif);

    void SetBaseOrientation(const dng_orientation &orientation) { fBaseOrientation = orientation; }
    const dng_orientation &BaseOrientation() const { return fBaseOrientation; }

    // The allocator is not used; the copy comes from the ordinary heap through the copy
    // constructor.
    std::unique_ptr<dng_metadata> Clone(dng_memory_allocator &allocator) const;

private:
    // Not null after construction: both constructors and ResetExif put an empty record in place of
    // a missing one.
    std::unique_ptr<dng_exif> fExif;
    dng_orientation fBaseOrientation;
};

// The raw image and everything a DNG file says about it.
class dng_negative
{
public:
    // Sets the size of the fixed pattern array; SetCFAPattern throws for a side of 0 or one above
    // this.
    static constexpr uint32_t kMaxCFAPattern = 8;

    dng_negative() = default;
    // The profiles, private data and image each have a single owner, so a negative is passed by
    // reference or pointer.
    dng_negative(const dng_negative &) = delete;
    dng_negative &operator=(const dng_negative &) = delete;

    // Geometry
    void SetDefaultScale(const dng_urational &h, const dng_urational &v) { fDefaultScaleH = h; fDefaultScaleV = v; }
    void SetActiveArea(const dng_rect &area) { fActiveArea = area; }
    void SetDefaultCropOrigin(const dng_urational &h, const dng_urational &v) { fCropOriginH = h; fCropOriginV = v; }
    void SetDefaultCropSize(const dng_urational &h, const dng_urational &v) { fCropSizeH = h; fCropSizeV = v; }
    const dng_urational &DefaultScaleH() const { return fDefaultScaleH; }
    const dng_urational &DefaultScaleV() const { return fDefaultScaleV; }
    const dng_rect &ActiveArea() const { return fActiveArea; }
    // An empty rectangle stands for no active area, so there is no separate flag to keep in step.
    bool HasActiveArea() const { return fActiveArea.NotEmpty(); }
    const dng_urational &DefaultCropOriginH() const { return fCropOriginH; }
    const dng_urational &DefaultCropOriginV() const { return fCropOriginV; }
    const dng_urational &DefaultCropSizeH() const { return fCropSizeH; }
    const dng_urational &DefaultCropSizeV() const { return fCropSizeV; }

    // Colour filter array
    void SetColorChannels(uint32_t channels) { fColorChannels = channels; }
    uint32_t ColorChannels() const { return fColorChannels; }
    void SetColorKeys(uint8_t a, uint8_t b, uint8_t c) { fColorKeys[0] = a; fColorKeys[1] = b; fColorKeys[2] = c; }
    // Points at three entries whatever ColorChannels says, so a reader must not go past index 2.
    const uint8_t *ColorKeys() const { return fColorKeys; }
    // Phase 0 G R / B G, 1 R G / G B, 2 B G / G R, 3 G B / R G, over the image origin or active area.
    void SetBayerMosaic(uint32_t phase);
    // A repeat pattern of rows x cols plane indexes, row by row.
    void SetCFAPattern(uint32_t rows, uint32_t cols, const uint8_t *pattern);
    uint32_t CFAPatternRows() const { return fCFARows; }
    uint32_t CFAPatternCols() const { return fCFACols; }
    // The indexes are not checked. Keep row below CFAPatternRows and col below CFAPatternCols:
    // cells beyond them may be left over from a larger pattern.
    uint8_t CFAPattern(uint32_t row, uint32_t col) const { return fCFAPattern[row][col]; }
    void SetCFALayout(uint32_t layout) { fCFALayout = layout; }
    uint32_t CFALayout() const { return fCFALayout; }
    void SetBayerGreenSplit(uint32_t split) { fBayerGreenSplit = split; }
    uint32_t BayerGreenSplit() const { return fBayerGreenSplit; }

    // Levels
    void SetWhiteLevel(uint32_t white) { fWhiteLevel = white; }
    uint32_t WhiteLevel() const { return fWhiteLevel; }
    // A 2 x 2 black pattern: row 0 b0 b1, row 1 b2 b3.
    void SetQuadBlacks(double b0, double b1, double b2, double b3);
    // SetQuadBlacks sets the repeat to 2 x 2, so the change to 1 x 1 has to come after it. All
    // four cells hold the same level.
    void SetBlackLevel(double black) { SetQuadBlacks(black, black, black, black); fBlackRows = fBlackCols = 1; }
    uint32_t BlackLevelRepeatRows() const { return fBlackRows; }
    uint32_t BlackLevelRepeatCols() const { return fBlackCols; }
    // The indexes are not checked, and the array has two rows and two columns; stay within the
    // repeat counts.
    double BlackLevel(uint32_t row, uint32_t col) const { return fBlack[row][col]; }

    // Global values
    void SetOriginalRawFileName(const char *name) { fOriginalRawFileName.Set(name); }
    const dng_string &OriginalRawFileName() const { return fOriginalRawFileName; }
    void SetModelName(const char *name) { fModelName.Set(name); }
    const dng_string &ModelName() const { return fModelName; }
    void SetNoiseReductionApplied(const dng_urational &r) { fNoiseReductionApplied = r; }
    const dng_urational &NoiseReductionApplied() const { return fNoiseReductionApplied; }
    void SetBaselineNoise(double x) { fBaselineNoise.Set_real64(x, 100); }
    const dng_urational &BaselineNoise() const { return fBaselineNoise; }
    void SetBaselineSharpness(double x) { fBaselineSharpness.Set_real64(x, 100); }
    const dng_urational &BaselineSharpness() const { return fBaselineSharpness; }
    // An invalid rational (denominator 0) is not written.
    void SetAntiAliasStrength(const dng_urational &r) { fAntiAliasStrength = r; }
    const dng_urational &AntiAliasStrength() const { return fAntiAliasStrength; }
    void SetBaselineExposure(double stops) { fBaselineExposure.Set_real64(stops, 100); }
    const dng_srational &BaselineExposureR() const { return fBaselineExposure; }
    void SetAnalogBalance(const dng_vector &v) { fAnalogBalance = v; }
    // Has a count of 0 until it is set, so IsEmpty tells whether a balance was given. The same
    // goes for the neutral and, by their dimensions, the two calibration matrices.
    const dng_vector &AnalogBalance() const { return fAnalogBalance; }
    void SetCameraNeutral(const dng_vector &v) { fCameraNeutral = v; }
    const dng_vector &CameraNeutral() const { return fCameraNeutral; }
    void SetCameraCalibration1(const dng_matrix &m) { fCameraCalibration1 = m; }
    void SetCameraCalibration2(const dng_matrix &m) { fCameraCalibration2 = m; }
    const dng_matrix &CameraCalibration1() const { return fCameraCalibration1; }
    const dng_matrix &CameraCalibration2() const { return fCameraCalibration2; }
    void SetCameraCalibrationSignature(const char *s) { fCameraCalibrationSignature.Set(s); }
    const dng_string &CameraCalibrationSignature() const { return fCameraCalibrationSignature; }

    // Profiles, owned by the negative
    void AddProfile(std::unique_ptr<dng_camera_profile> profile);
    uint32_t ProfileCount() const { return uint32_t(fProfiles.size()); }
    // at() throws std::out_of_range for an index of ProfileCount or more.
    const dng_camera_profile &ProfileByIndex(uint32_t index) const { return *fProfiles.at(index); }

    // DNGPrivateData
    void SetPrivateData(std::unique_ptr<dng_memory_block> block) { fPrivateData = std::move(block); }
    // Null until a block is set; setting another block frees the one before.
    const dng_memory_block *PrivateData() const { return fPrivateData.get(); }

    // The raw image. The negative owns it while it holds it; TakeStage1Image hands it back.
    void SetStage1Image(std::unique_ptr<dng_image> image) { fStage1Image = std::move(image); }
    // Moving the pointer out leaves the member null, so Stage1Image returns null until another
    // image is set.
    std::unique_ptr<dng_image> TakeStage1Image() { return std::move(fStage1Image); }
    const dng_image *Stage1Image() const { return fStage1Image.get(); }

    // Gives access to the negative's own metadata, so changes made through it show up in later
    // clones.
    dng_metadata &Metadata() { return fMetadata; }
    const dng_metadata &Metadata() const { return fMetadata; }
    // The caller owns the result, which has its own EXIF record and can be changed without
    // touching the negative.
    std::unique_ptr<dng_metadata> CloneInternalMetadata(dng_memory_allocator &allocator) const
    {
        return fMetadata.Clone(allocator);
    }
    // The kit keeps no XMP or IPTC, so there is nothing to reconcile; kept for the write sequence.
    void SynchronizeMetadata() {}
    void RebuildIPTC(bool /*padForTIFF*/) {}

private:
    // A scale of 1/1 in both directions leaves the pixel shape unchanged.
    dng_urational fDefaultScaleH{1, 1}, fDefaultScaleV{1, 1};
    dng_rect fActiveArea;
    dng_urational fCropOriginH, fCropOriginV, fCropSizeH, fCropSizeV;

    uint32_t fColorChannels = 3;
    uint8_t fColorKeys[3] = {0, 1, 2};
    uint32_t fCFARows = 2, fCFACols = 2;
    // The starting pattern is the same as SetBayerMosaic(1) gives: R G over G B with the default
    // colour keys. The remaining cells are zero.
    uint8_t fCFAPattern[kMaxCFAPattern][kMaxCFAPattern] = {{0, 1}, {1, 2}};
    uint32_t fCFALayout = 1;
    uint32_t fBayerGreenSplit = 0;

    // The largest 16-bit value; data with fewer bits needs SetWhiteLevel.
    uint32_t fWhiteLevel = 65535;
    // Without a call to a black setter, a single level of 0 applies to the whole image.
    uint32_t fBlackRows = 1, fBlackCols = 1;
    double fBlack[2][2] = {};

    dng_string fOriginalRawFileName;
    dng_string fModelName;
    dng_urational fNoiseReductionApplied;
    dng_urational fBaselineNoise{1, 1};
    dng_urational fBaselineSharpness{1, 1};
    dng_urational fAntiAliasStrength;
    dng_srational fBaselineExposure{0, 1};
    dng_vector fAnalogBalance;
    dng_vector fCameraNeutral;
    dng_matrix fCameraCalibration1, fCameraCalibration2;
    dng_string fCameraCalibrationSignature;

    // Each profile is a heap object of its own, so a reference from ProfileByIndex stays valid
    // when AddProfile makes the vector grow.
    std::vector<std::unique_ptr<dng_camera_profile>> fProfiles;
    std::unique_ptr<dng_memory_block> fPrivateData;
    std::unique_ptr<dng_image> fStage1Image;
    dng_metadata fMetadata;
};
