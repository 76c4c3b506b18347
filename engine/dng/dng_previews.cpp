#include "engine/dng/dng_previews.h"

#include "engine/thumbnail/preview_jpeg.h"

#include "dng_host.h"
#include "dng_memory_stream.h"
#include "dng_preview.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <algorithm>

void addDngPreviews(dng_preview_list &list, const QByteArray &jpeg, dng_host &host)
{
    if (jpeg.size() < 16)
        return;
    int width = 0, height = 0;
    if (!readJpegSize(jpeg, &width, &height) || width < 128 || height < 128 || width > kMaxPreviewSide
        || height > kMaxPreviewSide || qint64(width) * height > kMaxPreviewPixels)
        return;

    // One decode, at the size of the small preview when there is one, which also proves the
    // stream whole enough to be stored.
    const bool small = width <= 256 && height <= 256;
    QBuffer source;
    source.setData(jpeg);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source, "JPEG");
    if (!small)
        reader.setScaledSize(width > height ? QSize(256, std::max(1, qRound(height * 256.0 / width)))
                                            : QSize(std::max(1, qRound(width * 256.0 / height)), 256));
    const QImage picture = reader.read();
    if (picture.isNull())
        return;

    auto jpegPreview = std::make_unique<dng_jpeg_preview>();
    jpegPreview->fPreviewSize = dng_point(height, width);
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

    if (small)
        return;
    // Pixel by pixel, not by QImage's conversion: that hands rows to Qt's thread pool, whose new
    // threads end the process when no descriptor is left for their event loop.
    const uint32_t w = uint32_t(picture.width()), h = uint32_t(picture.height());
    auto image = std::make_unique<dng_simple_image>(dng_rect(h, w), 3, ttByte, host.Allocator());
    dng_pixel_buffer buffer = image->GetPixelBuffer();
    for (uint32_t r = 0; r < h; ++r) {
        uint8_t *to = buffer.DirtyPixel_uint8(int32_t(r), 0);
        for (uint32_t c = 0; c < w; ++c, to += 3) {
            const QRgb p = picture.pixel(int(c), int(r));
            to[0] = uint8_t(qRed(p));
            to[1] = uint8_t(qGreen(p));
            to[2] = uint8_t(qBlue(p));
        }
    }
    auto imagePreview = std::make_unique<dng_image_preview>();
    imagePreview->fImage = std::move(image);
    list.Append(std::move(imagePreview));
}
