/*
 * Turns row, column and plane positions into sample addresses and copies pixels between an image
 * and a caller's buffer. An image either allocates one interleaved block or adopts pixels
 * described by the caller, and afterwards both kinds work through the same buffer description. Put
 * and Get run one clipped copy in opposite directions, so pixels outside the common area stay as
 * they were and no error is raised for them.
 */
#include "dng_image.h"

#include "dng_exception.h"

#include <algorithm>
#include <cstring>

uint32_t TagTypeSize(uint32_t pixelType)
{
    switch (pixelType) {
    case ttByte: return 1;
    case ttShort: return 2;
    default: ThrowProgramError("Unsupported pixel type");
    }
}

const void *dng_pixel_buffer::ConstPixel(int32_t row, int32_t col, uint32_t plane) const
{
    // Steps count samples, and the byte size is applied last. With fRowStep 12, fColStep 3 and
    // fPlaneStep 1, the sample 2 rows down, 1 column right in plane 2 is 24 + 3 + 2 = 29, or byte
    // 58 at 2 bytes each. The plane must not be below fPlane, as that difference is unsigned.
    const int64_t index = int64_t(row - fArea.t) * fRowStep + int64_t(col - fArea.l) * fColStep +
                          int64_t(plane - fPlane) * fPlaneStep;
    return static_cast<const uint8_t *>(fData) + index * fPixelSize;
}

void *dng_pixel_buffer::DirtyPixel(int32_t row, int32_t col, uint32_t plane)
{
    return const_cast<void *>(ConstPixel(row, col, plane));
}

dng_image::dng_image(const dng_rect &bounds, uint32_t planes, uint32_t pixelType)
    : fBounds(bounds), fPlanes(planes), fPixelType(pixelType)
{
    // Called only for its exception, which rejects an unsupported type before a derived
    // constructor works out sizes from it.
    TagTypeSize(pixelType);
    if (planes == 0 || planes > 4)
        ThrowProgramError("Bad plane count");
}

dng_simple_image::dng_simple_image(const dng_rect &bounds, uint32_t planes, uint32_t pixelType,
                                   dng_memory_allocator &allocator)
    : dng_image(bounds, planes, pixelType)
{
    const uint32_t width = bounds.W();
    const uint32_t height = bounds.H();
    // A 100 x 50 image of 3 planes with 16-bit samples has 300 samples a row and takes 300 * 50 *
    // 2 = 30000 bytes.
    const uint32_t rowSamples = SafeUint32Mult(width, planes);
    const uint32_t bytes = SafeUint32Mult(SafeUint32Mult(rowSamples, height), PixelSize());
    fMemory = allocator.Allocate(bytes);
    fBuffer.fArea = bounds;
    fBuffer.fPlane = 0;
    fBuffer.fPlanes = planes;
    fBuffer.fRowStep = int32_t(rowSamples);
    fBuffer.fColStep = int32_t(planes);
    fBuffer.fPlaneStep = 1;
    fBuffer.fPixelType = pixelType;
    fBuffer.fPixelSize = PixelSize();
    fBuffer.fData = fMemory->Buffer();
}

dng_simple_image::dng_simple_image(const dng_pixel_buffer &borrowed)
    : dng_image(borrowed.fArea, borrowed.fPlanes, borrowed.fPixelType), fBuffer(borrowed)
{
    // ConstPixel scales by the buffer's own fPixelSize, so it has to agree with the pixel type.
    // fMemory stays null here, which leaves the pixels with their owner.
    if (!borrowed.fData || borrowed.fPixelSize != PixelSize())
        ThrowProgramError("Borrowed pixels do not match the image");
}

namespace {

// Copies the common area of two buffers sample by sample.
void copyArea(const dng_pixel_buffer &from, dng_pixel_buffer &to, const dng_rect &bounds)
{
    // Samples are moved as raw bytes without conversion, so both sides need the same type.
    if (from.fPixelType != to.fPixelType)
        ThrowProgramError("Pixel type mismatch");
    const int32_t t = std::max({from.fArea.t, to.fArea.t, bounds.t});
    const int32_t l = std::max({from.fArea.l, to.fArea.l, bounds.l});
    const int32_t b = std::min({from.fArea.b, to.fArea.b, bounds.b});
    const int32_t r = std::min({from.fArea.r, to.fArea.r, bounds.r});
    const uint32_t planes = std::min(from.fPlanes, to.fPlanes);
    const uint32_t size = from.fPixelSize;
    // An empty column range must leave here, because a negative r - l would become a huge size_t
    // below. An empty row range needs no test, as the loops then do not run.
    if (l >= r)
        return;
    // A row can be copied in one piece only if neither side has gaps or extra planes between its
    // samples.
    const bool packedRows = from.fPlanes == planes && to.fPlanes == planes &&
                            from.fColStep == int32_t(planes) && to.fColStep == int32_t(planes) &&
                            (planes == 1 || (from.fPlaneStep == 1 && to.fPlaneStep == 1));
    if (packedRows) {
        const size_t rowBytes = size_t(r - l) * planes * size;
        // The first planes of both buffers are paired, whatever plane numbers they start at.
        for (int32_t row = t; row < b; ++row)
            std::memcpy(to.DirtyPixel(row, l, to.fPlane), from.ConstPixel(row, l, from.fPlane), rowBytes);
        return;
    }
    for (int32_t row = t; row < b; ++row)
        for (int32_t col = l; col < r; ++col)
            for (uint32_t p = 0; p < planes; ++p)
                std::memcpy(to.DirtyPixel(row, col, to.fPlane + p), from.ConstPixel(row, col, from.fPlane + p), size);
}

} // namespace

void dng_simple_image::Put(const dng_pixel_buffer &buffer)
{
    copyArea(buffer, fBuffer, Bounds());
}

void dng_simple_image::Get(dng_pixel_buffer &buffer) const
{
    dng_pixel_buffer self = fBuffer;
    copyArea(self, buffer, Bounds());
}
