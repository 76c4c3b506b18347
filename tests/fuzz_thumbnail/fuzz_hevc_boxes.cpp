// Feeds arbitrary bytes to the thumbnail box scanner and to every payload reader, then,
// for inputs that carry both required boxes, to the whole decoding path.
#include "engine/thumbnail/hevc_boxes.h"
#include "engine/thumbnail/hevc_decoder.h"
#include "engine/thumbnail/hevc_thumbnail.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const uint32_t length = static_cast<uint32_t>(size);
    const std::vector<HevcBox> boxes = parseBoxes(data, length);
    uint64_t end = 0;
    for (const HevcBox &b : boxes) {
        // Every recorded box lies inside the input and follows the one before it.
        if (b.boxSize < 8 || b.payloadSize != b.boxSize - 8 || b.payload != data + end + 8 ||
            end + b.boxSize > length)
            std::abort();
        end += b.boxSize;
        HevcImage image;
        parseColourBox(image, b.payload, b.payloadSize);
        hvcCToNalStream(b.payload, b.payloadSize);
    }
    if (findBox(boxes, fourCc("hvcC")) >= 0 && findBox(boxes, fourCc("IMGD")) >= 0) {
        static HevcDecoder decoder;
        HevcImage image;
        decodeHevcThumbnail(decoder, data, length, 8, 8, false, image);
    }
    return 0;
}
