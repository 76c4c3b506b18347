#pragma once

#include "dng_memory.h"
#include "dng_rect.h"

#include <cstdint>
#include <memory>

// Pixel types, by their TIFF field type.
enum : uint32_t {
    ttByte = 1,
    ttShort = 3,
};

uint32_t TagTypeSize(uint32_t pixelType);

// Describes pixel memory: the area it covers, its planes and how far apart samples are.
class dng_pixel_buffer
{
public:
    dng_rect fArea;
    uint32_t fPlane = 0;
    uint32_t fPlanes = 1;
    int32_t fRowStep = 0;   // in samples
    int32_t fColStep = 0;   // in samples
    int32_t fPlaneStep = 0; // in samples
    uint32_t fPixelType = ttShort;
    uint32_t fPixelSize = 2;
    void *fData = nullptr;

    const void *ConstPixel(int32_t row, int32_t col, uint32_t plane = 0) const;
    void *DirtyPixel(int32_t row, int32_t col, uint32_t plane = 0);
    const uint16_t *ConstPixel_uint16(int32_t row, int32_t col, uint32_t plane = 0) const
    {
        return static_cast<const uint16_t *>(ConstPixel(row, col, plane));
    }
    uint16_t *DirtyPixel_uint16(int32_t row, int32_t col, uint32_t plane = 0)
    {
        return static_cast<uint16_t *>(DirtyPixel(row, col, plane));
    }
    const uint8_t *ConstPixel_uint8(int32_t row, int32_t col, uint32_t plane = 0) const
    {
        return static_cast<const uint8_t *>(ConstPixel(row, col, plane));
    }
    uint8_t *DirtyPixel_uint8(int32_t row, int32_t col, uint32_t plane = 0)
    {
        return static_cast<uint8_t *>(DirtyPixel(row, col, plane));
    }
};

// An image: bounds, planes and a pixel type.
class dng_image
{
public:
    virtual ~dng_image() = default;

    const dng_rect &Bounds() const { return fBounds; }
    uint32_t Width() const { return fBounds.W(); }
    uint32_t Height() const { return fBounds.H(); }
    uint32_t Planes() const { return fPlanes; }
    uint32_t PixelType() const { return fPixelType; }
    uint32_t PixelSize() const { return TagTypeSize(fPixelType); }

    // Copies the area of buffer into the image / out of the image, for the planes the buffer has.
    virtual void Put(const dng_pixel_buffer &buffer) = 0;
    virtual void Get(dng_pixel_buffer &buffer) const = 0;

protected:
    dng_image(const dng_rect &bounds, uint32_t planes, uint32_t pixelType);

private:
    dng_rect fBounds;
    uint32_t fPlanes;
    uint32_t fPixelType;
};

// An image whose pixels are one interleaved block of memory.
class dng_simple_image : public dng_image
{
public:
    dng_simple_image(const dng_rect &bounds, uint32_t planes, uint32_t pixelType, dng_memory_allocator &allocator);
    // An image over pixels it does not own: they must outlive it. The buffer's area gives the bounds.
    explicit dng_simple_image(const dng_pixel_buffer &borrowed);

    const dng_pixel_buffer &GetPixelBuffer() const { return fBuffer; }
    dng_pixel_buffer GetPixelBuffer() { return fBuffer; }

    void Put(const dng_pixel_buffer &buffer) override;
    void Get(dng_pixel_buffer &buffer) const override;

private:
    std::unique_ptr<dng_memory_block> fMemory;
    dng_pixel_buffer fBuffer;
};
