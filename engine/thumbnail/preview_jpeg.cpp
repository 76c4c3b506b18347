/*
 * Makes a thumbnail's preview JPEG and, separately, finds a JPEG's size by stepping from segment
 * to segment. An HEVC thumbnail passes through the decoder, the PQ transform and the JPEG encoder
 * in turn, and a failed decode ends the chain with an empty result.
 */
#include "engine/thumbnail/preview_jpeg.h"

#include "engine/hevc_image.h"
#include "engine/thumbnail/hevc_thumbnail.h"
#include "engine/thumbnail/jpeg_encoder.h"
#include "engine/thumbnail/pq_transform.h"

#include <climits>

bool readJpegSize(const QByteArray &jpeg, int *width, int *height)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(jpeg.constData());
    const int size = jpeg.size();
    if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return false;
    int pos = 2;
    while (pos < size) {
        if (bytes[pos] != 0xFF)
            return false;
        while (pos < size && bytes[pos] == 0xFF)
            ++pos; // fill bytes
        if (pos >= size)
            return false;
        const uint8_t marker = bytes[pos++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue; // markers without a segment
        // End of image or start of scan: no frame header came before it.
        if (marker == 0xD9 || marker == 0xDA)
            return false;
        if (size - pos < 2)
            return false;
        // The big-endian length includes its own two bytes, so a value below 2 is malformed, and
        // adding it to pos lands on the next marker.
        const int length = bytes[pos] << 8 | bytes[pos + 1];
        if (length < 2 || size - pos < length)
            return false;
        // C4, C8 and CC lie in the frame header range but are other segments.
        const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader) {
            // Length 2, precision 1, height 2, width 2 and component count 1 make 8 bytes. Height
            // bytes 04 38 give 1080.
            if (length < 8)
                return false;
            *height = bytes[pos + 3] << 8 | bytes[pos + 4];
            *width = bytes[pos + 5] << 8 | bytes[pos + 6];
            return *width > 0 && *height > 0;
        }
        pos += length;
    }
    return false;
}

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
    // If no transform could be built, this changes nothing and the picture is encoded in its
    // decoded colours.
    transform.apply(picture.pixels);
    return encodeJpeg(picture);
}
