#include "engine/thumbnail/hevc_thumbnail.h"

#include "engine/thumbnail/hevc_boxes.h"
#include "engine/thumbnail/hevc_decoder.h"
#include "engine/thumbnail/hevc_parameter_sets.h"
#include "engine/thumbnail/picture_converters.h"

#include <libde265/de265.h>

namespace {

// Runs the decoder over everything pushed and flushed until it offers a picture.
const de265_image *decodeOnePicture(de265_decoder_context *context)
{
    // Each call makes progress or reports the end; the bound only guards against a decoder
    // that neither finishes nor fails.
    for (int round = 0; round < 100000; ++round) {
        int more = 0;
        const de265_error err = de265_decode(context, &more);
        if (const de265_image *picture = de265_get_next_picture(context))
            return picture;
        if (!more || (!de265_isOK(err) && err != DE265_ERROR_WAITING_FOR_INPUT_DATA))
            break;
    }
    return de265_get_next_picture(context);
}

bool convertPicture(const de265_image *picture, int32_t depthLimit, bool alpha, HevcImage &image)
{
    const PlanarPicture format = pictureFormatOf(picture);
    if (format.chromaFormat == de265_chroma_mono)
        return false;
    const PlanarPicture planes = planarPictureOf(picture);
    if (format.bitsPerSample[0] <= 8)
        return alpha ? toRgba8(planes, image) : toRgb8(planes, image);
    if (depthLimit <= 8)
        return alpha ? toRgba8FromDeep(planes, image) : toRgb8FromDeep(planes, image);
    return alpha ? toRgba16(planes, image) : toRgb16(planes, image);
}

} // namespace

bool pushNalUnits(HevcDecoder &decoder, const uint8_t *data, uint32_t length)
{
    uint32_t offset = 0;
    while (offset < length) {
        if (length - offset < 4)
            return false;
        const uint32_t n = uint32_t(data[offset]) << 24 | uint32_t(data[offset + 1]) << 16 |
                           uint32_t(data[offset + 2]) << 8 | data[offset + 3];
        offset += 4;
        if (n > length - offset)
            return false;
        // The decoder allocates and decodes whatever picture size an SPS declares, and a few
        // bytes of slice data can fill any size: refuse sizes no thumbnail has before decoding.
        if (hevcNalType(data + offset, n) == int(kHevcSpsNalType)) {
            uint32_t width = 0, height = 0;
            if (!readSpsPictureSize(data + offset, n, width, height) ||
                uint64_t(width) * height > kMaxHevcThumbnailSamples)
                return false;
        }
        de265_push_NAL(decoder.context(), data + offset, static_cast<int>(n), 0, nullptr);
        offset += n;
    }
    return true;
}

bool decodeHevcThumbnail(HevcDecoder &decoder, const uint8_t *data, uint32_t length, int32_t depthLimit,
                         int32_t cropRows, bool alpha, HevcImage &image)
{
    const std::vector<HevcBox> boxes = parseBoxes(data, length);
    const int32_t hvcC = findBox(boxes, fourCc("hvcC"));
    const int32_t imgd = findBox(boxes, fourCc("IMGD"));
    const int32_t colr = findBox(boxes, fourCc("colr"));
    if (hvcC < 0 || imgd < 0)
        return false;
    if (colr >= 0)
        parseColourBox(image, boxes[colr].payload, boxes[colr].payloadSize);

    // A fresh decoder for every thumbnail: nothing left over from an earlier, perhaps
    // broken, stream can come out as this one's picture.
    de265_decoder_context *context = decoder.context();
    de265_reset(context);

    const std::vector<uint8_t> parameterSets = hvcCToNalStream(boxes[hvcC].payload, boxes[hvcC].payloadSize);
    if (!pushNalUnits(decoder, parameterSets.data(), static_cast<uint32_t>(parameterSets.size())))
        return false;
    const HevcBox &picture = boxes[imgd];
    if (picture.payloadSize < 4 || !pushNalUnits(decoder, picture.payload + 4, picture.payloadSize - 4))
        return false;
    de265_flush_data(context);

    const de265_image *decoded = decodeOnePicture(context);
    if (!decoded)
        return false;
    const bool converted = convertPicture(decoded, depthLimit, alpha, image);
    de265_release_next_picture(context);
    if (converted && cropRows > 0 && image.height > cropRows)
        image.height -= cropRows;
    return converted;
}
