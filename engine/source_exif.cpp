/*
 * Opens a job's source file, notices when it changes on disk, and reads its EXIF into a pair of
 * records. JobSource holds the descriptor and the identity noted at opening, which changed() later
 * compares with what the path leads to. CR2 metadata is parsed through that descriptor, CR3
 * metadata from TIFF blocks fetched through the raw reader. Once reading succeeds, the second
 * record is a clone of the first, so halveExposureTime can alter it alone. A CR2 parse failure is
 * rethrown, whereas CR3 failures are swallowed and the parser's refusals logged.
 */
#include "engine/source_exif.h"

#include "engine/raw/korvel_exif.h"

#include "dng_exception.h"
#include "dng_exif.h"
#include "dng_host.h"
#include "dng_info.h"
#include "dng_stream.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A refusal of the DNG kit's TIFF parser, for the debug log.
void logParseRefusal(const QString &what, const dng_exception &e)
{
    qWarning().noquote() << QStringLiteral("DNG kit: %1 refused: code %2: %3")
                                .arg(what)
                                .arg(e.ErrorCode())
                                .arg(QString::fromUtf8(e.what()));
}

// The DNG kit's view of a file read through the raw reader's file stream.
class DescriptorDngStream : public dng_stream
{
public:
    explicit DescriptorDngStream(int descriptor) : file(descriptor)
    {
        if (!file.valid())
            ThrowDngError(dng_error_open_file, file.refusal().reason());
    }

protected:
    uint64_t DoGetLength() override { return uint64_t(file.streamSize()); }
    void DoRead(void *data, uint32_t count, uint64_t offset) override
    {
        // The range is tested before the cast, as an offset above INT64_MAX would turn negative. A
        // read that fails is reported to the parser as an end of file.
        if (offset > uint64_t(INT64_MAX) || !file.readAt(int64_t(offset), data, count))
            ThrowEndOfFile(offset, count, DoGetLength());
    }

private:
    Korvel_file_datastream file;
};

} // namespace

SourceExif::SourceExif() = default;
SourceExif::~SourceExif()
{
    second.reset();
    first.reset();
}

JobSource::~JobSource()
{
    if (fd >= 0)
        ::close(fd);
}

bool JobSource::open(const QString &sourcePath)
{
    path = sourcePath;
    // Non-blocking, so that a pipe put in place of the file cannot hold the open.
    fd = ::open(QFile::encodeName(sourcePath).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    // fstat asks about the open descriptor, not the path, so the status belongs to the very file
    // that was opened. After a failure here or below, an open descriptor stays with the object
    // until the destructor closes it.
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        reason = QStringLiteral("open failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = QStringLiteral("not a regular file");
        return false;
    }
    first = identityOf(st);
    return true;
}

JobSource::Identity JobSource::identityOf(const struct stat &st)
{
    return Identity{uint64_t(st.st_dev),          uint64_t(st.st_ino),          int64_t(st.st_size),
                    int64_t(st.st_mtim.tv_sec),   int64_t(st.st_mtim.tv_nsec), int64_t(st.st_ctim.tv_sec),
                    int64_t(st.st_ctim.tv_nsec)};
}

QString JobSource::difference(const Identity &was, const Identity &is)
{
    // The device and inode are compared first, because size and times say little once the path
    // leads to a different file.
    if (was.device != is.device || was.inode != is.inode)
        return QStringLiteral("another file is at its path (device/inode %1/%2, was %3/%4)")
            .arg(is.device).arg(is.inode).arg(was.device).arg(was.inode);
    if (was.size != is.size)
        return QStringLiteral("its size changed from %1 to %2 bytes").arg(was.size).arg(is.size);
    if (was.mtimeSec != is.mtimeSec || was.mtimeNsec != is.mtimeNsec)
        return QStringLiteral("its modification time changed");
    // A program can set the modification time back after a write, but the system moves the change
    // time itself, so this catches such a write.
    if (was.ctimeSec != is.ctimeSec || was.ctimeNsec != is.ctimeNsec)
        return QStringLiteral("its change time moved (written, renamed or linked, whatever its modification time says)");
    // An empty string means that nothing changed.
    return QString();
}

QString JobSource::changed() const
{
    // The file opened first stays open, so no other file can take its device and inode; while
    // the path names them, the path's status is that file's.
    struct stat st;
    if (fd < 0)
        return QStringLiteral("it was never opened");
    // The path is looked up anew, so a rename or a replacement since the opening shows up.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("it is no longer at its path");
    return difference(first, identityOf(st));
}

void readCr2Exif(const JobSource &source, dng_host &host, SourceExif &exif)
{
    dng_info info;
    try {
        // The stream is built inside the try, so that a descriptor it refuses is logged and
        // rethrown like a parse failure. exif is not touched until parsing has succeeded.
        DescriptorDngStream stream(source.descriptor());
        info.Parse(host, stream);
    } catch (const dng_exception &e) {
        logParseRefusal(QStringLiteral("the EXIF of \"%1\"").arg(source.sourcePath()), e);
        throw;
    }
    // A file without EXIF yields an empty record, so both pointers are set when this function
    // returns.
    exif.first = std::move(info.fExif);
    if (!exif.first)
        exif.first = std::make_unique<dng_exif>();
    exif.second = exif.first->Clone();
}

void startEmptyExif(SourceExif &exif)
{
    exif.first = std::make_unique<dng_exif>();
    exif.second = exif.first->Clone();
}

static std::unique_ptr<dng_exif> parseBlock(dng_host &host, const std::vector<unsigned char> &bytes)
{
    dng_stream stream(bytes.data(), uint32_t(bytes.size()), kDNGStreamInvalidOffset);
    stream.SetReadPosition(0);
    dng_info info;
    info.Parse(host, stream);
    // The record is a member of a local object, which a plain return would try to copy; a
    // unique_ptr can only be moved.
    return std::move(info.fExif);
}

// The second block through the library's open stream; its position is put back afterwards.
static std::vector<unsigned char> readSecondBlock(Korvel_EXIF &reader)
{
    const korvel_tiff_block_t block = reader.imgdata.tiff_blocks[1];
    Korvel_abstract_datastream *input = reader.imgdata.input;
    if (!block.position || !block.length || !input)
        return {};
    std::vector<unsigned char> bytes(block.length, 0);
    const int64_t noted = input->streamPosition();
    // The bytes are read only when the seek succeeds; otherwise the vector stays zero-filled.
    if (input->seekTo(int64_t(block.position), SEEK_SET) == 0)
        input->readBlock(bytes.data(), bytes.size(), 1);
    input->seekTo(noted, SEEK_SET);
    return bytes;
}

// Make and model are taken as a pair whatever first holds, since the caller merges only when its
// make is empty. The other fields just fill gaps: a valid date or a non-empty artist in first is
// kept.
static void mergeSecondBlock(dng_exif &first, const dng_exif &second)
{
    first.fMake = second.fMake;
    first.fModel = second.fModel;
    if (!first.fDateTime.IsValid() && second.fDateTime.IsValid())
        first.fDateTime = second.fDateTime;
    if (first.fArtist.IsEmpty() && !second.fArtist.IsEmpty())
        first.fArtist = second.fArtist;
    if (first.fCopyright.IsEmpty() && !second.fCopyright.IsEmpty())
        first.fCopyright = second.fCopyright;
    if (first.fCopyright2.IsEmpty() && !second.fCopyright2.IsEmpty())
        first.fCopyright2 = second.fCopyright2;
}

void readCr3Exif(Korvel_EXIF &reader, dng_host &host, SourceExif &exif)
{
    std::vector<unsigned char> firstBlock;
    try {
        firstBlock = reader.readCr3TiffBlock();
    } catch (...) {
        return;
    }
    // The second block is passed as a function so that the file is read for it only when the first
    // block turns out to have no make.
    readCr3ExifBlocks(host, firstBlock, [&reader] { return readSecondBlock(reader); }, exif);
}

// Works in steps that each leave usable records. With an empty or refused first block, both
// records keep what the caller put there. A failure in the second block costs only what had not
// yet been merged.
void readCr3ExifBlocks(dng_host &host, const std::vector<unsigned char> &firstBlock,
                       const std::function<std::vector<unsigned char>()> &secondBlock, SourceExif &exif)
{
    try {
        if (firstBlock.empty())
            return;
        std::unique_ptr<dng_exif> parsed = parseBlock(host, firstBlock);
        if (!parsed)
            return;
        exif.first = std::move(parsed);
        if (exif.first->fMake.IsEmpty()) {
            const std::vector<unsigned char> second = secondBlock();
            if (second.size() > 1) {
                // This inner try keeps a bad second block from skipping the clone of the first.
                try {
                    if (std::unique_ptr<dng_exif> block = parseBlock(host, second))
                        mergeSecondBlock(*exif.first, *block);
                } catch (const dng_exception &e) {
                    logParseRefusal(QStringLiteral("the second CR3 EXIF block"), e);
                } catch (...) {
                    // What was merged stays; the clone below is still made.
                }
            }
        }
        // The clone comes after the merge, so both records carry the merged make and model.
        exif.second = exif.first->Clone();
    } catch (const dng_exception &e) {
        logParseRefusal(QStringLiteral("the CR3 EXIF block"), e);
    } catch (...) {
        // The records stay as they were when the failure came.
    }
}

void halveExposureTime(dng_exif *second, bool halve)
{
    if (!second || !halve)
        return;
    const dng_urational t = second->fExposureTime;
    // A zero numerator or denominator has no usable half, and the logarithm below needs a time
    // above zero.
    if (t.n == 0 || t.d == 0) {
        second->SetExposureTime(0.0);
        return;
    }
    // Exactly half, reduced: n/d becomes n/2 / d or n / 2d.
    const uint32_t g = std::gcd(t.n, t.d);
    // 1/125 has an odd numerator and becomes 1/250; 4/10 reduces to 2/5 and becomes 1/5. The
    // 64-bit type leaves room for doubling any 32-bit denominator.
    uint64_t n = t.n / g, d = uint64_t(t.d / g);
    if (n % 2 == 0)
        n /= 2;
    else
        d *= 2;
    // 1/4000000000 would need the denominator 8000000000, above the limit of 4294967295.
    if (d > UINT32_MAX) {
        // No 32-bit denominator holds it: the nearest value the kit writes.
        second->SetExposureTime(t.As_real64() * 0.5, false);
        return;
    }
    second->fExposureTime = dng_urational(uint32_t(n), uint32_t(d));
    // The exposure time was written straight to its field, so the matching shutter speed, minus
    // log2 of the time, has to be set here as well: 1/128 halves to 1/256, which gives 8.
    second->fShutterSpeedValue.Set_real64(-std::log2(second->fExposureTime.As_real64()), 1000000);
}
