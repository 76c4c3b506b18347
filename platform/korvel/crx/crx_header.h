#pragma once

// CRX headers: the CMP1 image header of a CR3 raw track and the tile/plane/subband records at
// the start of each coded sample.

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

// Where the coded bytes of a sample come from. Plane decoders read their data from it piece by
// piece as they decode, so a sample is never held whole; several threads may read at once.
class SampleSource
{
public:
    virtual ~SampleSource() = default;
    // Reads count bytes at offset (from the sample's first byte); false when they cannot be read.
    virtual bool read(uint64_t offset, void *dst, size_t count) = 0;
};

// A sample held in memory.
class MemorySampleSource : public SampleSource
{
public:
    MemorySampleSource(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool read(uint64_t offset, void *dst, size_t count) override;

private:
    const uint8_t *data_;
    size_t size_;
};

// Reads the records from the first h.sampleHeaderSize bytes of a sample of sampleSize bytes,
// given alone in header (headerBytes long), and checks that the tile count fits the geometry, the
// sizes nest exactly and all data lies inside the sample: whether the sample is worth reading.
CrxStatus parseSampleHeader(const ImageHeader &h, const uint8_t *header, size_t headerBytes, uint64_t sampleSize,
                            SampleLayout &out, Refusal *why = nullptr);

// The same from the whole sample.
inline CrxStatus parseSampleLayout(const ImageHeader &h, const uint8_t *sample, size_t sampleSize,
                                   SampleLayout &out, Refusal *why = nullptr)
{
    return parseSampleHeader(h, sample, sampleSize, sampleSize, out, why);
}

} // namespace korvel::crx
