// Fuzz entry: the DNG kit's parse of a CR3 file's embedded TIFF blocks into the EXIF records of
// both DNGs. The first two bytes (little-endian) give the length of the first block; the rest
// of the input is the second block, asked for when the first names no make.

#include "engine/source_exif.h"

#include "dng_exif.h"
#include "dng_host.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t firstLength = std::min<size_t>(size - 2, size_t(data[0] | data[1] << 8));
    const std::vector<unsigned char> first(data + 2, data + 2 + firstLength);
    const std::vector<unsigned char> second(data + 2 + firstLength, data + size);
    dng_host host;
    SourceExif exif;
    startEmptyExif(exif);
    readCr3ExifBlocks(host, first, [&second] { return second; }, exif);
    // Whatever the blocks hold, both records are there afterwards.
    if (!exif.first || !exif.second)
        std::abort();
    return 0;
}
