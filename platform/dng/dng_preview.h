#pragma once

#include "dng_image.h"
#include "dng_memory.h"
#include "dng_rect.h"
#include "dng_string.h"

#include <cstdint>
#include <memory>
#include <vector>

// What a preview says about how it was made. The writer stores none of the defaults.
class dng_preview_info
{
public:
    bool fIsPrimary = true;
    dng_string fApplicationName;
    dng_string fApplicationVersion;
    dng_string fSettingsName;
    uint32_t fColorSpace = 0; // 0 unknown
    dng_string fDateTime;
    double fRawToPreviewGain = 1.0;
    uint32_t fCacheVersion = 0;
};

class dng_preview
{
public:
    virtual ~dng_preview() = default;
    dng_preview_info fInfo;
    virtual uint64_t PixelCount() const = 0;
};

// A JPEG preview stored as the bytes it was made of.
class dng_jpeg_preview : public dng_preview
{
public:
    dng_point fPreviewSize;                 // rows (v), columns (h)
    uint32_t fPhotometricInterpretation = 6;
    dng_point fYCbCrSubSampling{1, 1};      // v, h
    uint32_t fYCbCrPositioning = 2;
    std::unique_ptr<dng_memory_block> fCompressedData;

    uint64_t PixelCount() const override
    {
        return uint64_t(uint32_t(fPreviewSize.v)) * uint64_t(uint32_t(fPreviewSize.h));
    }
};

// An uncompressed RGB preview.
class dng_image_preview : public dng_preview
{
public:
    std::unique_ptr<dng_image> fImage;

    uint64_t PixelCount() const override
    {
        return fImage ? uint64_t(fImage->Width()) * fImage->Height() : 0;
    }
};

class dng_preview_list
{
public:
    static constexpr uint32_t kMaxDNGPreviews = 20;

    uint32_t Count() const { return uint32_t(fPreviews.size()); }
    const dng_preview &Preview(uint32_t index) const { return *fPreviews.at(index); }
    // Takes the preview over; beyond the limit the preview is dropped.
    void Append(std::unique_ptr<dng_preview> preview);

private:
    std::vector<std::unique_ptr<dng_preview>> fPreviews;
};

inline void dng_preview_list::Append(std::unique_ptr<dng_preview> preview)
{
    if (preview && fPreviews.size() < kMaxDNGPreviews)
        fPreviews.push_back(std::move(preview));
}
