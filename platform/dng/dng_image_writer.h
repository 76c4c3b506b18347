#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class dng_host;
class dng_tile_store;
class dng_image;
class dng_metadata;
class dng_negative;
class dng_preview_list;
class dng_stream;

constexpr uint32_t dngVersion_1_0_0_0 = 0x01000000;
constexpr uint32_t dngVersion_1_1_0_0 = 0x01010000;
constexpr uint32_t dngVersion_1_4_0_0 = 0x01040000;
constexpr uint32_t dngVersion_Current = dngVersion_1_4_0_0;

// Writes a negative as a DNG 1.4 file.
//
// Layout: without previews the raw image is IFD0. With previews the one with the fewest pixels
// is IFD0 and the raw image the first sub-IFD, the other previews following in list order. The raw
// data is either uncompressed 16-bit strips or lossless JPEG tiles of 256 x 256 (two interleaved
// components, so that the predictor works within one colour); the tiles are encoded in parallel.
class dng_image_writer
{
public:
    static constexpr uint32_t kTileSize = 256;

    // The lossless JPEG tiles of a one-plane 16-bit image, row by row, as WriteDNG stores them;
    // encoded on `threads` threads, with the same bytes whatever their number, into `tiles`
    // (reset first). While tiles remain, more threads join for the cores moreCores lends.
    static void EncodeTiles(const dng_image &image, unsigned threads, dng_tile_store &tiles,
                            const std::function<std::shared_ptr<void>()> &moreCores = {});

    // DNGBackwardVersion is the lowest version the data needs (1.1.0.0: lossless JPEG with the
    // T.81 rule for 16-bit differences); a need above maxBackwardVersion throws.
    void WriteDNG(dng_host &host, dng_stream &stream, const dng_negative &negative, const dng_metadata &metadata,
                  const dng_preview_list *previews = nullptr, uint32_t maxBackwardVersion = dngVersion_Current,
                  bool uncompressed = false);
};
