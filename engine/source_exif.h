#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class dng_exif;
class dng_host;
class Korvel_EXIF;
struct stat;

// The EXIF records of one job: DNG #1's and DNG #2's, the second a copy of the first.
struct SourceExif
{
    std::unique_ptr<dng_exif> first;
    std::unique_ptr<dng_exif> second;

    SourceExif();
    ~SourceExif();
};

// The source file of one job, opened once and held open. Every read of the job goes through its
// descriptor, so all of it comes from the file opened first, whatever is put at its path; before
// a DNG is written the job asks whether that file is still at its path, unchanged since.
class JobSource
{
public:
    JobSource() = default;
    ~JobSource();
    JobSource(const JobSource &) = delete;
    JobSource &operator=(const JobSource &) = delete;

    // False, with why() telling the reason, when path cannot be opened as a regular file.
    bool open(const QString &path);
    // Empty while the file at the source's path is the one opened first (device, inode) and
    // neither has changed since (size, modification time, change time); otherwise what differs.
    // The change time moves with every write, truncation, rename or link of the file, whatever
    // its modification time is set back to.
    QString changed() const;
    const QString &why() const { return reason; }
    // The open file, for readers that take a duplicate of it; -1 before a successful open.
    int descriptor() const { return fd; }
    const QString &sourcePath() const { return path; }

private:
    struct Identity
    {
        uint64_t device = 0, inode = 0;
        int64_t size = 0, mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    };
    static Identity identityOf(const struct stat &st);
    static QString difference(const Identity &was, const Identity &is);

    int fd = -1;
    QString path, reason;
    Identity first;
};

// Parses the whole CR2 source as TIFF, read through the job's descriptor; throws what the DNG kit
// throws.
void readCr2Exif(const JobSource &source, dng_host &host, SourceExif &exif);

// Empty records, for a source that is no TIFF file.
void startEmptyExif(SourceExif &exif);

// Replaces both records with those of the open file's embedded TIFF blocks when it has them;
// make, model, date, artist and copyright come from the second block when the first names no
// make. Never throws.
void readCr3Exif(Korvel_EXIF &reader, dng_host &host, SourceExif &exif);

// The same from the blocks' bytes; secondBlock is asked for only when the first names no make.
void readCr3ExifBlocks(dng_host &host, const std::vector<unsigned char> &firstBlock,
                       const std::function<std::vector<unsigned char>()> &secondBlock, SourceExif &exif);

// With halve, DNG #2's record keeps exactly half the source's exposure time, as a reduced
// rational, and the shutter speed value that matches it.
void halveExposureTime(dng_exif *second, bool halve);
