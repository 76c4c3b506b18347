/*
 * Reads and checks the two descriptions that come before CRX decoding: the CMP1 image header and
 * the records at the start of a sample. parseImageHeader only unpacks fields, and checkDecodable
 * judges them, so it must pass before the geometry is relied on. readSampleLayout repeats that
 * check, reads the sample header and has parseRecords turn it into tiles, planes and subbands with
 * offsets from the sample's start. The two size bounds let the decoder compare the geometry with
 * the sample's length before a raw image is allocated.
 */
#include "crx_header.h"

#include "crx_line_coder.h"

#include <algorithm>
#include <vector>

namespace korvel::crx {

namespace {

uint16_t be16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

} // namespace

// Nothing is written to h when the payload is too short. The values are taken as they stand, so
// zero or huge sides are still possible afterwards.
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
    // Two fields share each of these bytes, the high half first: 0x41 in byte 25 gives 4 planes
    // and CFA layout 1.
    h.planes = p[25] >> 4;
    h.cfaLayout = p[25] & 15;
    h.encodingType = p[26] >> 4;
    h.waveletLevels = p[26] & 15;
    h.sampleHeaderSize = be32(p + 28);
    h.extendedHeader = (p[32] & 0x80) != 0;
    return true;
}

// BadHeader and Unsupported lead to different results: the decoder refuses a bad header on
// opening, but still identifies an unsupported variant and refuses it only in unpack.
CrxStatus checkDecodable(const ImageHeader &h, Refusal *why)
{
    if (h.width == 0 || h.height == 0 || h.width > kMaxImageSide || h.height > kMaxImageSide)
        return refuse(why, CrxStatus::BadHeader, "CMP1 image %u x %u outside 1..%u", h.width, h.height, kMaxImageSide);
    // Zero tile sides must be refused before the tile counts are worked out further down.
    if (h.tileWidth == 0 || h.tileHeight == 0 || h.tileWidth > h.width || h.tileHeight > h.height)
        return refuse(why, CrxStatus::BadHeader, "CMP1 tile %u x %u outside the image %u x %u", h.tileWidth,
                      h.tileHeight, h.width, h.height);
    if (h.cfaLayout > 3)
        return refuse(why, CrxStatus::BadHeader, "CMP1 CFA layout %u above 3", h.cfaLayout);
    if (h.sampleHeaderSize == 0 || h.sampleHeaderSize > kMaxSampleHeader)
        return refuse(why, CrxStatus::BadHeader, "CMP1 sample header size %u outside 1..%u", h.sampleHeaderSize,
                      kMaxSampleHeader);
    // The planes are decoded as CFA positions with no wavelet step, so any other plane count,
    // level count or encoding stops here.
    if (h.planes != 4 || h.waveletLevels != 0 || h.encodingType != 0)
        return refuse(why, CrxStatus::Unsupported, "CRX %u planes, %u wavelet levels, encoding %u (C-RAW or roll)",
                      h.planes, h.waveletLevels, h.encodingType);
    if (h.bits < 8 || h.bits > 16)
        return refuse(why, CrxStatus::Unsupported, "CRX precision %u outside 8..16", h.bits);
    // Four CFA planes need whole 2 x 2 cells in every tile.
    if ((h.width | h.height | h.tileWidth | h.tileHeight) & 1)
        return refuse(why, CrxStatus::BadHeader, "CMP1 image %u x %u or tile %u x %u has an odd side", h.width,
                      h.height, h.tileWidth, h.tileHeight);
    // Every tile has its records in the sample header, so the header bounds the tile count.
    const uint64_t planeRecords = 4u + kPlaneRecordLength[0] + h.subbandsPerPlane() * (4u + kSubbandRecordLength[0]);
    // A tile needs its own record plus, for each plane, a plane record and its subband records;
    // the 4 is the marker and length in front of each.
    const uint64_t tileRecords = 4u + kTileRecordLength[0] + h.planes * planeRecords;
    // Multiplied in 64 bits, so a header claiming huge numbers of tiny tiles cannot wrap round to
    // a small total.
    if (uint64_t(h.tilesAcross()) * h.tilesDown() * tileRecords > h.sampleHeaderSize)
        return refuse(why, CrxStatus::BadHeader, "%u x %u tiles need more records than the %u-byte sample header holds",
                      h.tilesAcross(), h.tilesDown(), h.sampleHeaderSize);
    return CrxStatus::Ok;
}

namespace {

// The sample header, then for every plane of every tile the bytes planeBytes(width, rows) gives.
template <typename PlaneBytes>
uint64_t sampleBytes(const ImageHeader &h, PlaneBytes planeBytes)
{
    uint64_t bytes = h.sampleHeaderSize;
    // A zero step would keep the loops below from ever ending.
    if (h.tileWidth == 0 || h.tileHeight == 0)
        return bytes;
    for (uint32_t ty = 0; ty < h.height; ty += h.tileHeight)
        for (uint32_t tx = 0; tx < h.width; tx += h.tileWidth) {
            // Halved because a plane holds every second column and row of the tile. Edge tiles are
            // cut to the image first.
            const uint32_t planeWidth = std::min(h.tileWidth, h.width - tx) / 2;
            const uint32_t planeRows = std::min(h.tileHeight, h.height - ty) / 2;
            if (planeWidth == 0 || planeWidth > uint32_t(coder::kMaxPlaneWidth))
                continue;
            bytes += h.planes * planeBytes(int(planeWidth), uint64_t(planeRows));
        }
    return bytes;
}

} // namespace

uint64_t fewestSampleBytes(const ImageHeader &h)
{
    // Rounded up to whole bytes per plane: 10 rows of at least 13 bits are 130 bits, or 17 bytes.
    return sampleBytes(h, [](int width, uint64_t rows) { return (rows * uint64_t(coder::fewestRowBits(width)) + 7) / 8; });
}

uint64_t mostSampleBytes(const ImageHeader &h)
{
    // Each plane closes on a byte, then on a multiple of 8 bytes.
    return sampleBytes(h, [&h](int width, uint64_t rows) {
        // Rounds twice: 130 bits become 17 bytes, then 24.
        return ((rows * coder::mostRowBits(width, h.bits) + 7) / 8 + 7) / 8 * 8;
    });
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
        // The subtraction cannot wrap, since pos advances only over records that fitted. On
        // failure pos stays put, so the caller can report where the record was expected.
        if (size - pos < 4u + length || be16(p + pos) != marker || be16(p + pos + 2) != length)
            return false;
        dataSize = be32(p + pos + 4);
        fields = be32(p + pos + 8);
        pos += 4u + length;
        return true;
    }
};

// The records in the h.sampleHeaderSize bytes of a sample's header (at least 12, at most the
// sample's sampleSize bytes): the tile count must fit the geometry, the sizes nest exactly and all
// data lie inside the sample.
CrxStatus parseRecords(const ImageHeader &h, const uint8_t *sample, uint64_t sampleSize, SampleLayout &out,
                       Refusal *why)
{
    // The first marker selects one of two record forms, and every later record must use the same
    // form.
    const uint16_t first = be16(sample);
    int v;
    if (first == kTileMarker[0])
        v = 0;
    else if (first == kTileMarker[1])
        v = 1;
    else
        return refuse(why, CrxStatus::BadHeader, "sample starts with 0x%04x, not a tile record", first);
    out.v2 = v == 1;

    const uint64_t tileCount = uint64_t(h.tilesAcross()) * h.tilesDown();
    const uint64_t dataEnd = sampleSize;
    RecordReader rr{sample, h.sampleHeaderSize};
    // Coded data starts right after the sample header. Records hold sizes but no offsets, so each
    // offset is the sum of the sizes before it.
    uint64_t tileOffset = h.sampleHeaderSize;
    for (uint64_t t = 0; t < tileCount; ++t) {
        uint32_t size, fields;
        const unsigned tileNumber = unsigned(t);
        if (!rr.take(kTileMarker[v], kTileRecordLength[v], size, fields))
            return refuse(why, CrxStatus::BadHeader, "tile %u: no tile record at header byte %zu", tileNumber, rr.pos);
        Tile tile;
        tile.index = fields >> 28;
        tile.offset = tileOffset;
        tile.size = size;
        // The record has only 4 bits for the number, so it starts again after 15: tile 17 carries
        // 1.
        if (tile.index != (t & 15))
            return refuse(why, CrxStatus::BadHeader, "tile %u: record numbers it %u", tileNumber, tile.index);
        // tile.offset never exceeds dataEnd, because the header fits the sample and each earlier
        // tile passed this test, so the difference cannot wrap.
        if (tile.size > dataEnd - tile.offset)
            return refuse(why, CrxStatus::BadHeader, "tile %u: %llu bytes at %llu run past the %llu-byte sample",
                          tileNumber, (unsigned long long)tile.size, (unsigned long long)tile.offset,
                          (unsigned long long)sampleSize);
        uint64_t planeOffset = tile.offset;
        for (uint32_t pl = 0; pl < h.planes; ++pl) {
            if (!rr.take(kPlaneMarker[v], kPlaneRecordLength[v], size, fields))
                return refuse(why, CrxStatus::BadHeader, "tile %u plane %u: no plane record at header byte %zu",
                              tileNumber, pl, rr.pos);
            Plane plane;
            plane.index = fields >> 28;
            plane.offset = planeOffset;
            plane.size = size;
            // Compared with what is left of the tile: in a 100-byte tile, after planes of 30 and
            // 30 bytes, the third may take at most 40.
            if (plane.index != pl || plane.size > tile.offset + tile.size - plane.offset)
                return refuse(why, CrxStatus::BadHeader,
                              "tile %u plane %u: record numbered %u of %llu bytes does not fit the tile", tileNumber,
                              pl, plane.index, (unsigned long long)plane.size);
            uint64_t subbandOffset = plane.offset;
            for (uint32_t sb = 0; sb < h.subbandsPerPlane(); ++sb) {
                if (!rr.take(kSubbandMarker[v], kSubbandRecordLength[v], size, fields))
                    return refuse(why, CrxStatus::BadHeader, "tile %u plane %u: no subband record at header byte %zu",
                                  tileNumber, pl, rr.pos);
                Subband band;
                band.index = fields >> 28;
                // One word packs three values: the index in the top 4 bits, this one in bits 19 to
                // 26 and the padding count in the low 19. For example, 0x10080005 gives index 1,
                // value 1 and padding 5.
                band.quantValue = (fields >> 19) & 0xFF;
                band.paddingBits = fields & 0x7FFFF;
                band.offset = subbandOffset;
                band.size = size;
                if (band.index != sb || band.size > plane.offset + plane.size - band.offset)
                    return refuse(why, CrxStatus::BadHeader,
                                  "tile %u plane %u subband %u: record numbered %u of %llu bytes does not fit the plane",
                                  tileNumber, pl, sb, band.index, (unsigned long long)band.size);
                subbandOffset += band.size;
                plane.subbands.push_back(band);
            }
            // Fitting is not enough: the sizes must add up exactly, as the planes must for their
            // tile, so no byte of a tile goes unclaimed.
            if (subbandOffset != plane.offset + plane.size)
                return refuse(why, CrxStatus::BadHeader, "tile %u plane %u: subbands do not fill its %llu bytes",
                              tileNumber, pl, (unsigned long long)plane.size);
            planeOffset += plane.size;
            tile.planes.push_back(std::move(plane));
        }
        if (planeOffset != tile.offset + tile.size)
            return refuse(why, CrxStatus::BadHeader, "tile %u: planes do not fill its %llu bytes", tileNumber,
                          (unsigned long long)tile.size);
        tileOffset += tile.size;
        out.tiles.push_back(std::move(tile));
    }
    // Whatever follows the records inside the header is padding.
    for (size_t i = rr.pos; i < h.sampleHeaderSize; ++i)
        if (sample[i] != 0)
            return refuse(why, CrxStatus::BadHeader, "sample header byte %zu after the records is not padding", i);
    // End of the last tile, which may lie before sampleSize but never beyond it.
    out.end = tileOffset;
    return CrxStatus::Ok;
}

} // namespace

// The source must begin at the sample, since read positions and the offsets in out count from
// there. After a failure out may hold some of the tiles, so use it only on Ok.
CrxStatus readSampleLayout(const ImageHeader &h, ByteSource &sample, uint64_t sampleSize, SampleLayout &out,
                           Refusal *why)
{
    out = SampleLayout();
    CrxStatus st = checkDecodable(h, why);
    if (st != CrxStatus::Ok)
        return st;
    // parseRecords depends on both limits: it reads the first marker without a size test, and
    // subtracts the header size from the sample size.
    if (h.sampleHeaderSize > sampleSize || h.sampleHeaderSize < 12)
        return refuse(why, CrxStatus::BadHeader, "sample header of %u bytes outside 12..%llu (the sample)",
                      h.sampleHeaderSize, (unsigned long long)sampleSize);
    // The records alone first: whether the rest of the sample is worth reading.
    std::vector<uint8_t> header(h.sampleHeaderSize);
    if (!sample.read(0, header.data(), header.size()))
        return refuse(why, CrxStatus::Corrupt, "sample header of %u bytes cannot be read", h.sampleHeaderSize);
    st = parseRecords(h, header.data(), sampleSize, out, why);
    if (st != CrxStatus::Ok)
        return st;
    // Until here sizes were checked against the length the track states; this compares them with
    // the bytes the source really has.
    if (out.end > sample.size())
        return refuse(why, CrxStatus::Corrupt, "sample data of %llu bytes cannot be read, %llu are there",
                      (unsigned long long)out.end, (unsigned long long)sample.size());
    return CrxStatus::Ok;
}

} // namespace korvel::crx
