#include "crx_header.h"

#include "crx_line_coder.h"

#include <algorithm>

namespace korvel::crx {

namespace {

uint16_t be16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

} // namespace

bool parseImageHeader(const uint8_t *p, size_t size, ImageHeader &h)
{
    if (size < kCmp1MinPayload)
        return false;
    h.version = be16(p + 4);
    h.width = be32(p + 8);
    h.height = be32(p + 12);
    h.tileWidth = be32(p + 16);
    h.tileHeight = be32(p + 20);
    h.bits = p[24];
    h.planes = p[25] >> 4;
    h.cfaLayout = p[25] & 15;
    h.encodingType = p[26] >> 4;
    h.waveletLevels = p[26] & 15;
    h.sampleHeaderSize = be32(p + 28);
    h.extendedHeader = (p[32] & 0x80) != 0;
    return true;
}

CrxStatus checkDecodable(const ImageHeader &h)
{
    if (h.width == 0 || h.height == 0 || h.tileWidth == 0 || h.tileHeight == 0 ||
        h.width > kMaxImageSide || h.height > kMaxImageSide || h.tileWidth > h.width ||
        h.tileHeight > h.height || h.cfaLayout > 3 || h.sampleHeaderSize == 0 ||
        h.sampleHeaderSize > kMaxSampleHeader)
        return CrxStatus::BadHeader;
    if (h.planes != 4 || h.waveletLevels != 0 || h.encodingType != 0)
        return CrxStatus::Unsupported;
    if (h.bits < 8 || h.bits > 16)
        return CrxStatus::Unsupported;
    // Four CFA planes need whole 2 x 2 cells in every tile.
    if ((h.width | h.height | h.tileWidth | h.tileHeight) & 1)
        return CrxStatus::BadHeader;
    // Every tile has its records in the sample header, so the header bounds the tile count.
    const uint64_t planeRecords = 4u + kPlaneRecordLength[0] + h.subbandsPerPlane() * (4u + kSubbandRecordLength[0]);
    const uint64_t tileRecords = 4u + kTileRecordLength[0] + h.planes * planeRecords;
    if (uint64_t(h.tilesAcross()) * h.tilesDown() * tileRecords > h.sampleHeaderSize)
        return CrxStatus::BadHeader;
    return CrxStatus::Ok;
}

uint64_t fewestSampleBytes(const ImageHeader &h)
{
    uint64_t bytes = h.sampleHeaderSize;
    for (uint32_t ty = 0; ty < h.height; ty += h.tileHeight)
        for (uint32_t tx = 0; tx < h.width; tx += h.tileWidth) {
            const uint32_t planeWidth = std::min(h.tileWidth, h.width - tx) / 2;
            const uint32_t planeRows = std::min(h.tileHeight, h.height - ty) / 2;
            if (planeWidth == 0 || planeWidth > uint32_t(coder::kMaxPlaneWidth))
                continue;
            bytes += h.planes * ((uint64_t(planeRows) * uint64_t(coder::fewestRowBits(int(planeWidth))) + 7) / 8);
        }
    return bytes;
}

namespace {

struct RecordReader
{
    const uint8_t *p;
    size_t size;
    size_t pos = 0;

    // Reads a record of the given marker; false when it is not there or does not fit.
    bool take(uint16_t marker, uint16_t length, uint32_t &dataSize, uint32_t &fields)
    {
        if (size - pos < 4u + length || be16(p + pos) != marker || be16(p + pos + 2) != length)
            return false;
        dataSize = be32(p + pos + 4);
        fields = be32(p + pos + 8);
        pos += 4u + length;
        return true;
    }
};

} // namespace

CrxStatus parseSampleLayout(const ImageHeader &h, const uint8_t *sample, size_t sampleSize,
                            SampleLayout &out)
{
    out = SampleLayout();
    if (h.sampleHeaderSize > sampleSize || h.sampleHeaderSize < 12)
        return CrxStatus::BadHeader;
    const uint16_t first = be16(sample);
    int v;
    if (first == kTileMarker[0])
        v = 0;
    else if (first == kTileMarker[1])
        v = 1;
    else
        return CrxStatus::BadHeader;
    out.v2 = v == 1;

    const uint64_t tileCount = uint64_t(h.tilesAcross()) * h.tilesDown();
    const uint64_t dataEnd = sampleSize;
    RecordReader rr{sample, h.sampleHeaderSize};
    uint64_t tileOffset = h.sampleHeaderSize;
    for (uint64_t t = 0; t < tileCount; ++t) {
        uint32_t size, fields;
        if (!rr.take(kTileMarker[v], kTileRecordLength[v], size, fields))
            return CrxStatus::BadHeader;
        Tile tile;
        tile.index = fields >> 28;
        tile.offset = tileOffset;
        tile.size = size;
        if (tile.index != (t & 15) || tile.size > dataEnd - tile.offset)
            return CrxStatus::BadHeader;
        uint64_t planeOffset = tile.offset;
        for (uint32_t pl = 0; pl < h.planes; ++pl) {
            if (!rr.take(kPlaneMarker[v], kPlaneRecordLength[v], size, fields))
                return CrxStatus::BadHeader;
            Plane plane;
            plane.index = fields >> 28;
            plane.offset = planeOffset;
            plane.size = size;
            if (plane.index != pl || plane.size > tile.offset + tile.size - plane.offset)
                return CrxStatus::BadHeader;
            uint64_t subbandOffset = plane.offset;
            for (uint32_t sb = 0; sb < h.subbandsPerPlane(); ++sb) {
                if (!rr.take(kSubbandMarker[v], kSubbandRecordLength[v], size, fields))
                    return CrxStatus::BadHeader;
                Subband band;
                band.index = fields >> 28;
                band.quantValue = (fields >> 19) & 0xFF;
                band.paddingBits = fields & 0x7FFFF;
                band.offset = subbandOffset;
                band.size = size;
                if (band.index != sb || band.size > plane.offset + plane.size - band.offset)
                    return CrxStatus::BadHeader;
                subbandOffset += band.size;
                plane.subbands.push_back(band);
            }
            if (subbandOffset != plane.offset + plane.size)
                return CrxStatus::BadHeader;
            planeOffset += plane.size;
            tile.planes.push_back(std::move(plane));
        }
        if (planeOffset != tile.offset + tile.size)
            return CrxStatus::BadHeader;
        tileOffset += tile.size;
        out.tiles.push_back(std::move(tile));
    }
    // Whatever follows the records inside the header is padding.
    for (size_t i = rr.pos; i < h.sampleHeaderSize; ++i)
        if (sample[i] != 0)
            return CrxStatus::BadHeader;
    return CrxStatus::Ok;
}

} // namespace korvel::crx
