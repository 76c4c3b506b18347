/*
 * Gathers a shot's identity from a DNG on disk or from values in memory, and words the first
 * difference between two such identities. For a DNG, readShotIdentity opens the path, proves the
 * descriptor is the file looked at, and lends it to a TiffFile; readIdentity then goes from the
 * header to the first directory, and from there to the maker note, the raw image's directory and
 * the EXIF directory. The in-memory way, shotIdentityOf, cuts its texts and serial entries with
 * the same textOf and makerSerialOf, so that the results can be compared byte for byte. The byte
 * order must be set on the TiffFile before any directory is read.
 */
#include "engine/dng/shot_identity.h"

#include "dng_exif.h"
#include "dng_path_look.h"
#include "dng_tiff_entry.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint16_t kTagNewSubFileType = 254;
constexpr uint16_t kTagImageWidth = 256;
constexpr uint16_t kTagImageLength = 257;
constexpr uint16_t kTagSubIFDs = 330;
constexpr uint16_t kTagExifIFD = 34665;
constexpr uint16_t kTagDateTimeOriginal = 36867;
constexpr uint16_t kTagSubSecTimeOriginal = 37521;
constexpr uint16_t kTagBodySerialNumber = 42033;
constexpr uint16_t kTagPrivateData = 50740;
constexpr uint16_t kTagOriginalRawFileName = 50827;
constexpr uint16_t kMakerTagSerialNumber = 0x000C;
constexpr uint16_t kMakerTagSerialNumberFormat = 0x0015;

// Bounds of what is read: a DNG of ours has a few dozen entries per directory and short texts.
constexpr uint32_t kMaxEntries = 4096;
constexpr uint32_t kMaxSubIFDs = 16;
constexpr uint32_t kMaxText = 4096;
// "Adobe\0", "MakN", the count, the byte order and the note's old offset.
constexpr uint32_t kMakerNoteHeader = 20;

// The text stops at its first NUL, or at size when it has none, so an unterminated value is not
// read past its end. "0123\0\0" with size 6 gives the four bytes "0123", and padding makes no
// difference between two identities.
QByteArray textOf(const char *data, size_t size)
{
    if (!data || size == 0)
        return QByteArray();
    return QByteArray(data, int(strnlen(data, size)));
}

// The maker-note entries that hold the body's serial, from the note's first directory.
QByteArray makerSerialOf(const uint8_t *note, size_t size, bool big)
{
    // The note has a byte order of its own, which need not be that of the TIFF file around it.
    auto u16 = [big](const uint8_t *p) { return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); };
    if (size < 2)
        return QByteArray();
    const uint32_t count = u16(note);
    QByteArray serial;
    // Entry i ends at byte 2 + (i + 1) * 12, so an entry cut off by the end of the note is left
    // out: 30 bytes hold two entries (26 bytes) and the last four are ignored. The sum is 64-bit
    // so that it cannot wrap.
    for (uint32_t i = 0; i < count && i < kMaxEntries && 2 + (uint64_t(i) + 1) * 12 <= size; ++i) {
        const uint8_t *entry = note + 2 + size_t(i) * 12;
        const uint16_t tag = u16(entry);
        // The whole 12-byte entry is kept undecoded, in directory order, so the serial is bytes to
        // compare and not a number to show.
        if (tag == kMakerTagSerialNumber || tag == kMakerTagSerialNumberFormat)
            serial.append(reinterpret_cast<const char *>(entry), 12);
    }
    return serial;
}

// A TIFF file read through its descriptor, every read inside the file.
class TiffFile
{
public:
    // The descriptor is borrowed: it must stay open while this object reads, and whoever opened it
    // closes it.
    explicit TiffFile(int fd, uint64_t size) : fd(fd), size(size) {}

    // Reads count bytes or fails; after a failure, out may be partly filled. It uses pread, so no
    // file position carries over from one read to the next.
    bool read(uint64_t offset, void *out, uint64_t count) const
    {
        // The check subtracts instead of adding offset and count, whose sum could wrap. With size
        // 100 and offset 96, a count of 8 is more than the 4 bytes left and is refused.
        if (offset > size || count > size - offset)
            return false;
        auto *to = static_cast<uint8_t *>(out);
        while (count > 0) {
            const ssize_t got = ::pread(fd, to, size_t(count), off_t(offset));
            if (got < 0 && errno == EINTR)
                continue;
            // Zero bytes inside the checked range means the file has become shorter since its size
            // was taken; going on would loop forever.
            if (got <= 0)
                return false;
            to += got;
            offset += uint64_t(got);
            count -= uint64_t(got);
        }
        return true;
    }
    uint16_t u16(const uint8_t *p) const { return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); }
    uint32_t u32(const uint8_t *p) const
    {
        // Each byte is widened to unsigned first, since a byte of 0x80 or more shifted by 24 would
        // not fit a signed int.
        return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                   : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }

    // The tag, type and count are decoded, but field keeps the file's byte order, because only the
    // type and count tell how to read it.
    struct Entry
    {
        uint16_t tag, type;
        uint32_t count;
        uint8_t field[4]; // the value, or its offset
    };

    // Reads the two-byte entry count, then 12 bytes for each entry. An empty or oversized
    // directory counts as unreadable, and entries is changed only once all the bytes have been
    // read.
    bool directory(uint64_t offset, std::vector<Entry> &entries) const
    {
        uint8_t head[2];
        if (!read(offset, head, 2))
            return false;
        const uint32_t count = u16(head);
        if (count == 0 || count > kMaxEntries)
            return false;
        std::vector<uint8_t> bytes(size_t(count) * 12);
        if (!read(offset + 2, bytes.data(), bytes.size()))
            return false;
        entries.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t *p = bytes.data() + size_t(i) * 12;
            entries[i] = Entry{u16(p), u16(p + 2), u32(p + 4), {p[8], p[9], p[10], p[11]}};
        }
        return true;
    }

    // The value's bytes when it has at most limit of them; empty otherwise.
    std::vector<uint8_t> value(const Entry &e, uint64_t limit) const
    {
        // A 32-bit count times a type size is worked out in 64 bits, so a huge count exceeds limit
        // instead of wrapping to a small number.
        const uint64_t bytes = uint64_t(e.count) * TiffTypeSize(e.type);
        if (bytes == 0 || bytes > limit)
            return {};
        std::vector<uint8_t> out(static_cast<size_t>(bytes));
        // TIFF stores a value of up to four bytes in the entry itself and a longer one at the
        // offset held there: four ASCII bytes come from field, five from elsewhere in the file.
        if (bytes <= 4)
            std::memcpy(out.data(), e.field, size_t(bytes));
        else if (!read(u32(e.field), out.data(), bytes))
            return {};
        return out;
    }
    // A SHORT or LONG value's first number.
    bool number(const Entry &e, uint32_t &n) const
    {
        // On failure n keeps its old value, so callers must test the result before they use it.
        if (e.count < 1 || (e.type != ttTiffShort && e.type != ttLong))
            return false;
        n = e.type == ttTiffShort ? u16(e.field) : u32(e.field);
        return true;
    }
    // A text longer than kMaxText comes back empty, just as an unreadable one does.
    QByteArray text(const Entry &e) const
    {
        const std::vector<uint8_t> v = value(e, kMaxText);
        return textOf(reinterpret_cast<const char *>(v.data()), v.size());
    }

    // Set by readIdentity from the file's first bytes; u16 and u32, and so every decoded entry,
    // depend on it.
    bool big = false;

private:
    int fd;
    uint64_t size;
};

// The first entry with the tag wins. The pointer leads into entries and holds only while that
// vector is unchanged.
const TiffFile::Entry *find(const std::vector<TiffFile::Entry> &entries, uint16_t tag)
{
    for (const TiffFile::Entry &e : entries)
        if (e.tag == tag)
            return &e;
    return nullptr;
}

// The raw image's size when dir is the raw image's directory (NewSubFileType 0).
bool rawSizeOf(const TiffFile &file, const std::vector<TiffFile::Entry> &dir, ShotIdentity &id)
{
    // A directory without this tag counts as type 0, which is the TIFF default; a tag that is
    // present but not a SHORT or LONG rules the directory out.
    const TiffFile::Entry *kind = find(dir, kTagNewSubFileType);
    uint32_t subFileType = 0;
    if (kind && (!file.number(*kind, subFileType) || subFileType != 0))
        return false;
    const TiffFile::Entry *w = find(dir, kTagImageWidth);
    const TiffFile::Entry *h = find(dir, kTagImageLength);
    // The width may already be stored when the height fails. A later directory that succeeds
    // overwrites both.
    return w && h && file.number(*w, id.width) && file.number(*h, id.height);
}

// The header, the first directory and a raw size are required. Names, times and serials are
// optional: a missing one stays empty and shows up later as a difference, not as a read failure.
bool readIdentity(TiffFile &file, ShotIdentity &id, QString &why)
{
    uint8_t head[8];
    if (!file.read(0, head, 8) || !((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'))) {
        why = QStringLiteral("it is no TIFF file");
        return false;
    }
    // This must come before the next check, which already decodes numbers in the file's byte
    // order.
    file.big = head[0] == 'M';
    std::vector<TiffFile::Entry> ifd0;
    if (file.u16(head + 2) != 42 || !file.directory(file.u32(head + 4), ifd0)) {
        why = QStringLiteral("its first directory cannot be read");
        return false;
    }
    if (const TiffFile::Entry *e = find(ifd0, kTagOriginalRawFileName))
        id.rawFileName = file.text(*e);
    if (const TiffFile::Entry *e = find(ifd0, kTagPrivateData); e && (e->type == ttTiffByte || e->type == ttUndefined)) {
        // The maker note's first directory is all that is read of it.
        uint8_t block[kMakerNoteHeader];
        // The field is used as an offset directly, without value(), so that a large block is not
        // loaded whole. The count test below admits only blocks of more than 22 bytes, which
        // cannot fit in the field.
        const uint64_t at = file.u32(e->field);
        if (e->count > kMakerNoteHeader + 2 && file.read(at, block, sizeof block)
            && std::memcmp(block, "Adobe\0MakN", 10) == 0) {
            // The byte order follows 6 + 4 + 4 bytes of the header, hence index 14.
            const bool big = block[14] == 'M';
            uint8_t count[2];
            if (file.read(at + kMakerNoteHeader, count, 2)) {
                const uint32_t n = big ? uint32_t(count[0] << 8 | count[1]) : uint32_t(count[1] << 8 | count[0]);
                // Takes the smaller of the directory's size and what the block has left. With 60
                // entries and a block of 500 bytes, the directory would need 722 bytes but 480 are
                // read, and makerSerialOf uses the 39 entries that are complete.
                const uint64_t bytes = std::min<uint64_t>(2 + uint64_t(std::min(n, kMaxEntries)) * 12,
                                                          e->count - kMakerNoteHeader);
                std::vector<uint8_t> note(static_cast<size_t>(bytes));
                if (file.read(at + kMakerNoteHeader, note.data(), bytes))
                    id.makerSerial = makerSerialOf(note.data(), note.size(), big);
            }
        }
    }
    // The first directory may itself be the raw image's; its sub-directories are searched only
    // when it is not.
    bool sized = rawSizeOf(file, ifd0, id);
    if (const TiffFile::Entry *e = find(ifd0, kTagSubIFDs); e && !sized && e->count <= kMaxSubIFDs
                                                              && (e->type == ttLong || e->type == ttIFD)) {
        const std::vector<uint8_t> offsets = file.value(*e, 4 * kMaxSubIFDs);
        // The offsets are still in the file's byte order, four bytes each. The search ends at the
        // first raw directory, and one that cannot be read is passed over.
        for (size_t i = 0; i + 4 <= offsets.size() && !sized; i += 4) {
            std::vector<TiffFile::Entry> sub;
            sized = file.directory(file.u32(offsets.data() + i), sub) && rawSizeOf(file, sub, id);
        }
    }
    if (!sized) {
        why = QStringLiteral("it has no raw image");
        return false;
    }
    uint32_t exifAt = 0;
    std::vector<TiffFile::Entry> exif;
    // An unreadable EXIF directory leaves its three texts empty and does not fail the whole read.
    if (const TiffFile::Entry *e = find(ifd0, kTagExifIFD); e && file.number(*e, exifAt) && file.directory(exifAt, exif)) {
        if (const TiffFile::Entry *t = find(exif, kTagDateTimeOriginal))
            id.captureTime = file.text(*t);
        if (const TiffFile::Entry *t = find(exif, kTagSubSecTimeOriginal))
            id.subSeconds = file.text(*t);
        if (const TiffFile::Entry *t = find(exif, kTagBodySerialNumber))
            id.bodySerial = file.text(*t);
    }
    return true;
}

// A missing entry and one that is not ASCII both give an empty text, the same value readIdentity
// leaves for an absent tag.
QByteArray exifText(const dng_exif &exif, uint16_t tag)
{
    const dng_tiff_entry *e = exif.FindExifEntry(tag);
    if (!e || e->type != ttAscii)
        return QByteArray();
    return textOf(reinterpret_cast<const char *>(e->data.data()), e->data.size());
}

} // namespace

// The note passed in starts straight at its directory, without the 20-byte header that
// readIdentity has to step over in a file.
ShotIdentity shotIdentityOf(const QString &sourceName, const dng_exif &exif, const QByteArray &makerNote,
                            uint32_t width, uint32_t height)
{
    ShotIdentity id;
    id.rawFileName = sourceName.toUtf8();
    id.bodySerial = exifText(exif, kTagBodySerialNumber);
    id.captureTime = exifText(exif, kTagDateTimeOriginal);
    id.subSeconds = exifText(exif, kTagSubSecTimeOriginal);
    // The DNG carries the note only when it has more than one byte.
    if (makerNote.size() > 1)
        id.makerSerial = makerSerialOf(reinterpret_cast<const uint8_t *>(makerNote.constData()),
                                       size_t(makerNote.size()), false);
    id.width = width;
    id.height = height;
    return id;
}

bool readShotIdentity(const QString &path, const dng_path_look &looked, ShotIdentity &identity, QString &why)
{
    // Clears what an earlier call left. A read that fails midway may still have filled some
    // fields, so identity counts only when the result is true.
    identity = ShotIdentity();
    const QByteArray name = QFile::encodeName(path);
    // Looked at before it is opened, so that no link is followed and no device or pipe opened.
    using kind = dng_path_look::kind;
    if (looked.what == kind::nothing) {
        why = QStringLiteral("it cannot be looked at (%1)").arg(QString::fromLocal8Bit(std::strerror(looked.error)));
        return false;
    }
    if (looked.what == kind::link) {
        why = QStringLiteral("it is a symbolic link");
        return false;
    }
    if (looked.what != kind::file) {
        why = QStringLiteral("it is no regular file");
        return false;
    }
    // The path may have changed since the look, so the flags guard the open too: O_NOFOLLOW makes
    // a new link fail with ELOOP, and O_NONBLOCK keeps a new pipe from blocking.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ELOOP ? QStringLiteral("it is a symbolic link")
                             : QStringLiteral("it cannot be opened (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st{};
    bool ok = false;
    // fstat asks about the open descriptor, not the path, so the type, device and inode belong to
    // the very file that will be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = QStringLiteral("it is no regular file");
    } else if (uint64_t(st.st_dev) != looked.device || uint64_t(st.st_ino) != looked.inode) {
        why = QStringLiteral("another file came to its path while it was opened");
    } else {
        TiffFile file(fd, uint64_t(st.st_size));
        ok = readIdentity(file, identity, why);
    }
    ::close(fd);
    return ok;
}

// Only the first difference is told, in the order of the checks below.
QString shotDifference(const ShotIdentity &there, const ShotIdentity &here)
{
    const auto text = [](const QByteArray &t) { return t.isEmpty() ? QStringLiteral("none") : QString::fromUtf8(t); };
    // The maker serial is raw entry bytes, which need not be readable text, so it is shown in hex.
    const auto hex = [](const QByteArray &t) { return t.isEmpty() ? QStringLiteral("none") : QString::fromLatin1(t.toHex()); };
    const auto differs = [](const char *what, const QString &a, const QString &b) {
        // All three values go into one arg call, so a "%2" inside a file name is not taken for a
        // place to fill.
        return QStringLiteral("%1 %2 there, %3 here").arg(QLatin1String(what), a, b);
    };
    if (there.rawFileName != here.rawFileName)
        return differs("source name", text(there.rawFileName), text(here.rawFileName));
    if (there.bodySerial != here.bodySerial)
        return differs("serial", text(there.bodySerial), text(here.bodySerial));
    if (there.makerSerial != here.makerSerial)
        return differs("maker-note serial", hex(there.makerSerial), hex(here.makerSerial));
    // Time and sub-seconds are compared as one, which tells frames of the same second apart:
    // sub-seconds 15 and 47 after equal times are reported with the full time on both sides.
    if (there.captureTime != here.captureTime || there.subSeconds != here.subSeconds)
        return differs("capture time", text(there.captureTime) + "." + text(there.subSeconds),
                       text(here.captureTime) + "." + text(here.subSeconds));
    if (there.width != here.width || there.height != here.height)
        return differs("raw size", QStringLiteral("%1 x %2").arg(there.width).arg(there.height),
                       QStringLiteral("%1 x %2").arg(here.width).arg(here.height));
    return QString();
}
