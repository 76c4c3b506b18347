// Fuzz entry: the DNG kit's TIFF/EXIF parse of a whole CR2 file, as the conversion reads the
// source EXIF, then the copy made for the second DNG. Bad input may only throw dng_exception.

#include "dng_exif.h"
#include "dng_exception.h"
#include "dng_host.h"
#include "dng_info.h"
#include "dng_stream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 0xFFFFFFFFu)
        return 0;
    dng_host host;
    dng_stream stream(data, uint32_t(size));
    dng_info info;
    try {
        info.Parse(host, stream);
    } catch (const dng_exception &) {
        return 0;
    }
    if (info.fExif)
        info.fExif->Clone();
    return 0;
}
