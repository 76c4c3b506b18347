/*
 * Splits a thumbnail's byte stream into boxes and unpacks two kinds of payload: the colour
 * description and the HEVC parameter sets. Boxes are parsed first, then looked up by type, and the
 * payload found goes to the parser for its kind. Box payloads point into the caller's buffer,
 * which must outlive them, while the ICC profile and the NAL stream are copies.
 */
#include "engine/thumbnail/hevc_boxes.h"

#include <cstddef>

namespace {

uint32_t readBe32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t readBe16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

} // namespace

std::vector<HevcBox> parseBoxes(const uint8_t *data, uint32_t length)
{
    std::vector<HevcBox> boxes;
    uint64_t offset = 0;
    while (offset + 8 < length) {
        const uint32_t size = readBe32(data + offset);
        // The size includes the 8-byte header: below 8, payloadSize would wrap, and 0 would never
        // advance. The 64-bit offset keeps the sum from wrapping.
        if (size < 8 || offset + size > length)
            break;
        HevcBox box;
        box.boxSize = size;
        box.boxType = readBe32(data + offset + 4);
        box.payloadSize = size - 8;
        box.payload = data + offset + 8;
        boxes.push_back(box);
        offset += size;
    }
    return boxes;
}

int32_t findBox(const std::vector<HevcBox> &boxes, uint32_t type)
{
    for (size_t i = 0; i < boxes.size(); ++i)
        if (boxes[i].boxType == type)
            return static_cast<int32_t>(i);
    return -1;
}

void parseColourBox(HevcImage &image, const uint8_t *payload, uint32_t payloadSize)
{
    // Resetting before the length checks leaves a short or unknown payload with colourKind 0 and
    // full range.
    image.iccProfile.clear();
    image.colourKind = 0;
    image.colourPrimaries = 0;
    image.transferCharacteristics = 0;
    image.matrixCoefficients = 0;
    image.fullRange = true;
    if (payloadSize < 7)
        return;
    const uint32_t colourType = readBe32(payload);
    if (colourType == fourCc("nclx")) {
        if (payloadSize < 11)
            return;
        image.colourKind = 1;
        image.colourPrimaries = readBe16(payload + 4);
        image.transferCharacteristics = readBe16(payload + 6);
        image.matrixCoefficients = readBe16(payload + 8);
        image.fullRange = (payload[10] & 0x80) != 0;
    } else if (colourType == fourCc("prof") || colourType == fourCc("rICC")) {
        image.colourKind = 2;
        image.iccProfile.assign(payload + 4, payload + payloadSize);
    }
}

std::vector<uint8_t> hvcCToNalStream(const uint8_t *payload, uint32_t payloadSize)
{
    std::vector<uint8_t> stream;
    if (payloadSize < 24)
        return stream;
    const unsigned arrays = payload[22];
    // Byte 22 counts the arrays, which start at 23. The 24-byte minimum and the check before each
    // advance keep cursor within payloadSize, so the unsigned subtractions cannot wrap.
    uint32_t cursor = 23;
    for (unsigned a = 0; a < arrays; ++a) {
        if (payloadSize - cursor < 3)
            return {};
        const unsigned units = readBe16(payload + cursor + 1);
        cursor += 3;
        for (unsigned u = 0; u < units; ++u) {
            if (payloadSize - cursor < 2)
                return {};
            const uint16_t unitLength = readBe16(payload + cursor);
            cursor += 2;
            if (unitLength == 0)
                continue;
            if (payloadSize - cursor < unitLength)
                return {};
            // Widens the 16-bit length to the prefix pushNalUnits reads: 0x0123 becomes 00 00 01
            // 23.
            const uint8_t lengthField[4] = {0, 0, static_cast<uint8_t>(unitLength >> 8), static_cast<uint8_t>(unitLength)};
            stream.insert(stream.end(), lengthField, lengthField + 4);
            stream.insert(stream.end(), payload + cursor, payload + cursor + unitLength);
            cursor += unitLength;
        }
    }
    return stream;
}
