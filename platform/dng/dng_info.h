#pragma once

#include "dng_exif.h"

#include <cstdint>
#include <memory>

class dng_host;
class dng_stream;

// Reads the EXIF record of a TIFF structure: a CR2 file, or an embedded TIFF block whose first
// directory holds IFD0 tags, Exif tags or both. Every offset, count and size is checked against the
// stream; anything that is not a valid TIFF throws dng_exception (bad format).
class dng_info
{
public:
    dng_info();
    ~dng_info();

    void Parse(dng_host &host, dng_stream &stream);

    bool fBigEndian = false;
    uint64_t fIFD0Offset = 0;
    std::unique_ptr<dng_exif> fExif;

private:
    struct Walk;
    void parseDirectory(Walk &walk, uint64_t offset, int kind);
};
