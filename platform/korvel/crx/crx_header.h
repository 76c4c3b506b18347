#pragma once

// CRX headers: the CMP1 image header of a CR3 raw track and the tile/plane/subband records at
// the start of each coded sample.

#include "io/byte_source.h"
#include "io/refusal.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel::crx {

enum class CrxStatus { Ok, Unsupported, BadHeader, Corrupt };

// CMP1 payload (the box from +8).
struct ImageHeader
{
    uint16_t version = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    uint8_t bits = 0;
    uint8_t planes = 0;
    uint8_t cfaLayout = 0;      // 0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR
    uint8_t encodingType = 0;   // 0 plain raw / C-RAW, 3 picture taken from a roll
    uint8_t waveletLevels = 0;  // 0 lossless, 3 C-RAW
    uint32_t sampleHeaderSize = 0;
    bool extendedHeader = false;

    uint32_t tilesAcross() const { return (width + tileWidth - 1) / tileWidth; }
    uint32_t tilesDown() const { return (height + tileHeight - 1) / tileHeight; }
    uint32_t subbandsPerPlane() const { return 1 + 3 * waveletLevels; }
};

constexpr size_t kCmp1MinPayload = 52;       // fields up to the per-plane words
constexpr uint32_t kMaxImageSide = 1u << 15; // larger than any sensor, small enough to allocate
constexpr uint32_t kMaxSampleHeader = 1u << 16;

bool parseImageHeader(const uint8_t *payload, size_t size, ImageHeader &out);

// Ok when the lossless plane decoder handles this header; Unsupported for C-RAW, roll pictures
// and plane counts other than 4; BadHeader for geometry that cannot be right. Says why in `why`,
// when given.
CrxStatus checkDecodable(const ImageHeader &h, Refusal *why = nullptr);

// Fewest bytes a lossless sample of this geometry can take under the line coder: the records,
// then for every plane of every tile its rows at the fewest bits a row can be coded in. A sample
// shorter than that cannot hold the frame it claims.
uint64_t fewestSampleBytes(const ImageHeader &h);
// Most bytes the same can take: every row at the most bits the line coder spends on one, each
// plane padded to 8 bytes. A longer sample is a size the frame cannot need.
uint64_t mostSampleBytes(const ImageHeader &h);

struct Subband
{
    uint32_t index = 0;
    uint32_t quantValue = 0;
    uint32_t paddingBits = 0;  // the low 19-bit field: zero bits closing the coded data
    uint64_t offset = 0;       // from the start of the sample
    uint64_t size = 0;
};

struct Plane
{
    uint32_t index = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    std::vector<Subband> subbands;
};

struct Tile
{
    uint32_t index = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    std::vector<Plane> planes;
};

struct SampleLayout
{
    bool v2 = false;  // 0xFF11.. markers with 16-byte tile and subband records
    std::vector<Tile> tiles;
    uint64_t end = 0; // the byte after the last tile: what the frame's data takes of the sample
};

// Record markers and lengths, v1 then v2.
constexpr uint16_t kTileMarker[2] = {0xFF01, 0xFF11};
constexpr uint16_t kPlaneMarker[2] = {0xFF02, 0xFF12};
constexpr uint16_t kSubbandMarker[2] = {0xFF03, 0xFF13};
constexpr uint16_t kTileRecordLength[2] = {8, 16};
constexpr uint16_t kPlaneRecordLength[2] = {8, 8};
constexpr uint16_t kSubbandRecordLength[2] = {8, 16};

// The records of the sample of sampleSize bytes in `sample`, read from its first
// h.sampleHeaderSize bytes alone, after the image header's own checks (checkDecodable): the tile
// count must fit the geometry, the sizes nest exactly and all data lie inside the sample
// (BadHeader otherwise), and the source must hold the data they name (Corrupt otherwise). Whether
// the sample is worth reading.
CrxStatus readSampleLayout(const ImageHeader &h, ByteSource &sample, uint64_t sampleSize, SampleLayout &out,
                           Refusal *why = nullptr);

} // namespace korvel::crx
