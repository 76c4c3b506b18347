#include "engine/dng/dng_previews.h"

#include "dng_host.h"
#include "dng_memory_stream.h"
#include "dng_preview.h"

#include <QImage>

#include <cstring>

void addDngPreviews(dng_preview_list &list, const QByteArray &jpeg, dng_host &host)
{
    if (jpeg.size() < 16)
        return;
    const QImage picture = QImage::fromData(jpeg, "JPEG");
    if (picture.width() < 128 || picture.height() < 128)
        return;

    auto jpegPreview = std::make_unique<dng_jpeg_preview>();
    jpegPreview->fPreviewSize = dng_point(picture.height(), picture.width());
    jpegPreview->fPhotometricInterpretation = 6;
    jpegPreview->fYCbCrSubSampling = dng_point(2, 2);
    {
        dng_memory_stream stream(host.Allocator(), 65536);
        stream.SetLengthLimit(uint64_t(jpeg.size()));
        stream.Put(jpeg.constData(), uint32_t(jpeg.size()));
        jpegPreview->fCompressedData = host.Allocate(uint32_t(jpeg.size()));
        stream.SetReadPosition(0);
        stream.Get(jpegPreview->fCompressedData->Buffer(), uint32_t(jpeg.size()));
    }
    list.Append(std::move(jpegPreview));

    if (picture.width() <= 256 && picture.height() <= 256)
        return;
    const QImage scaled = (picture.width() > picture.height()
                               ? picture.scaledToWidth(256, Qt::FastTransformation)
                               : picture.scaledToHeight(256, Qt::FastTransformation))
                              .convertToFormat(QImage::Format_RGB888);
    const uint32_t w = uint32_t(scaled.width()), h = uint32_t(scaled.height());
    auto image = std::make_unique<dng_simple_image>(dng_rect(h, w), 3, ttByte, host.Allocator());
    dng_pixel_buffer buffer = image->GetPixelBuffer();
    for (uint32_t r = 0; r < h; ++r)
        std::memcpy(buffer.DirtyPixel_uint8(int32_t(r), 0), scaled.constScanLine(int(r)), size_t(w) * 3);
    auto imagePreview = std::make_unique<dng_image_preview>();
    imagePreview->fImage = std::move(image);
    list.Append(std::move(imagePreview));
}
