#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

class dng_exif;
class dng_host;
class Korvel_EXIF;

// The EXIF records of one job: DNG #1's and DNG #2's, the second a copy of the first.
struct SourceExif
{
    std::unique_ptr<dng_exif> first;
    std::unique_ptr<dng_exif> second;

    SourceExif();
    ~SourceExif();
};

// Parses the whole CR2 source as TIFF; throws what the DNG kit throws.
void readCr2Exif(const QString &sourcePath, dng_host &host, SourceExif &exif);

// Empty records, for a source that is no TIFF file.
void startEmptyExif(SourceExif &exif);

// Replaces both records with those of the open file's embedded TIFF blocks when it has them;
// make, model, date, artist and copyright come from the second block when the first names no
// make. Never throws.
void readCr3Exif(Korvel_EXIF &reader, dng_host &host, SourceExif &exif);

// The same from the blocks' bytes; secondBlock is asked for only when the first names no make.
void readCr3ExifBlocks(dng_host &host, const std::vector<unsigned char> &firstBlock,
                       const std::function<std::vector<unsigned char>()> &secondBlock, SourceExif &exif);

// With halve, DNG #2's record keeps half the source's exposure time.
void halveExposureTime(dng_exif *second, bool halve);
