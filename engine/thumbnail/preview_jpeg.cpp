#include "engine/thumbnail/preview_jpeg.h"

#include "engine/hevc_image.h"
#include "engine/thumbnail/hevc_thumbnail.h"
#include "engine/thumbnail/jpeg_encoder.h"
#include "engine/thumbnail/pq_transform.h"

#include <climits>

QByteArray makePreviewJpeg(int format, const uint8_t *data, uint32_t length, HevcDecoder &decoder,
                           PqToSrgbTransform &transform)
{
    if (length == 0 || !data)
        return QByteArray();
    if (format == ThumbnailJpeg) {
        if (length > static_cast<uint32_t>(INT_MAX))
            return QByteArray();
        return QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(length));
    }
    if (format != ThumbnailHevc)
        return QByteArray();

    HevcImage picture;
    if (!decodeHevcThumbnail(decoder, data, length, 8, 8, false, picture))
        return QByteArray();
    if (!transform.hasTransform())
        transform.createPqTransform();
    transform.apply(picture.pixels);
    return encodeJpeg(picture);
}
