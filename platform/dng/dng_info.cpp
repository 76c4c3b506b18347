/*
 * Turns a TIFF structure into an EXIF record. Parse checks the 8-byte header and sets the stream's
 * byte order, then passes one shared Walk to parseDirectory, which reads IFD0 and afterwards the
 * Exif and GPS directories it points to. A malformed header or directory throws, while a single
 * unusable value is skipped and the rest kept. The record is built apart and reaches fExif only
 * when the whole walk succeeds.
 */
#include "dng_info.h"

#include "dng_exception.h"
#include "dng_stream.h"

#include <algorithm>
#include <cstring>

namespace {

enum DirectoryKind { kIFD0 = 0, kExifIFD = 1, kGPSIFD = 2 };

// Largest value the parser keeps for one tag.
constexpr uint64_t kMaxValueBytes = 1u << 20;
constexpr uint32_t kMaxValueCount = 65536;

bool isExifTag(uint32_t tag)
{
    return tag == 33434 || tag == 33437 || (tag >= 34850 && tag <= 34867) || (tag >= 36864 && tag <= 37522) ||
           (tag >= 40960 && tag <= 42240);
}

// Needed on top of isExifTag, whose ranges also take in 34853, 37500 and 40965.
bool isPointerOrPrivate(uint32_t tag)
{
    return tag == 34665 || tag == 34853 || tag == 37500 || tag == 40965 || tag == 0xEA1C || tag == 0xEA1D ||
           tag == 330;
}

} // namespace

// State shared by the directories of one Parse call. It holds references only, so it must not
// outlive the stream or the record being filled.
struct dng_info::Walk
{
    dng_stream &stream;
    uint64_t length;
    bool big;
    dng_exif &exif;
    int directories = 0;
};

dng_info::dng_info() = default;
dng_info::~dng_info() = default;

void dng_info::Parse(dng_host &, dng_stream &stream)
{
    const uint64_t length = stream.Length();
    if (length < 8)
        ThrowBadFormat("Not a TIFF file: too short (" + std::to_string(length) + " bytes)");
    uint8_t header[8];
    stream.SetReadPosition(0);
    stream.Get(header, 8);
    // The mark is compared as raw bytes because no multi-byte read means anything until the order
    // is known.
    if (header[0] == 'I' && header[1] == 'I')
        fBigEndian = false;
    else if (header[0] == 'M' && header[1] == 'M')
        fBigEndian = true;
    else
        ThrowBadFormat("Not a TIFF file: no byte order mark");
    stream.SetBigEndian(fBigEndian);
    stream.SetReadPosition(2);
    if (const uint16_t magic = stream.Get_uint16(); magic != 42)
        ThrowBadFormat("Not a TIFF file: bad magic number " + std::to_string(magic));
    fIFD0Offset = stream.Get_uint32();
    // Bytes 0 to 7 are the header, so no directory can start before 8.
    if (fIFD0Offset < 8 || fIFD0Offset >= length)
        ThrowBadFormat("Not a TIFF file: IFD0 offset " + std::to_string(fIFD0Offset) + " outside 8.." +
                       std::to_string(length - 1));

    // If the walk throws, an earlier fExif stays as it was, though fBigEndian and fIFD0Offset have
    // already changed.
    auto exif = std::make_unique<dng_exif>();
    Walk walk{stream, length, fBigEndian, *exif};
    parseDirectory(walk, fIFD0Offset, kIFD0);
    fExif = std::move(exif);
}

void dng_info::parseDirectory(Walk &walk, uint64_t offset, int kind)
{
    if (++walk.directories > 3)
        ThrowBadFormat("Too many directories: more than 3 (IFD0, Exif, GPS)");
    if (offset < 8 || offset + 2 > walk.length)
        ThrowBadFormat("Directory offset " + std::to_string(offset) + " outside the " + std::to_string(walk.length) +
                       "-byte file");
    walk.stream.SetReadPosition(offset);
    const uint32_t count = walk.stream.Get_uint16();
    // Checked once here so that the loop can read each 12-byte entry freely: 10 entries at offset
    // 8 need 8 + 2 + 120 = 130 bytes. The link to a next directory is neither read nor required.
    if (offset + 2 + uint64_t(count) * 12 > walk.length)
        ThrowBadFormat("Directory at " + std::to_string(offset) + ": " + std::to_string(count) +
                       " entries run past the end of the " + std::to_string(walk.length) + "-byte file");

    uint64_t exifOffset = 0;
    uint64_t gpsOffset = 0;
    std::vector<dng_tiff_entry> &gps = walk.exif.fGPSEntries;

    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entryPos = offset + 2 + uint64_t(i) * 12;
        // Reading a value may have moved the stream elsewhere, so each entry is sought afresh.
        walk.stream.SetReadPosition(entryPos);
        const uint16_t tag = walk.stream.Get_uint16();
        const uint16_t type = walk.stream.Get_uint16();
        const uint32_t valueCount = walk.stream.Get_uint32();
        const uint32_t typeSize = TiffTypeSize(type);

        // Pointers count only in IFD0, which keeps the recursion one level deep. If a pointer is
        // repeated, the last one wins.
        if (kind == kIFD0 && (tag == 34665 || tag == 34853)) {
            if ((type != ttLong && type != ttIFD) || valueCount != 1)
                ThrowBadFormat("Bad directory pointer: tag " + std::to_string(tag) + " of type " + std::to_string(type) +
                               " and count " + std::to_string(valueCount) + ", not one LONG");
            const uint64_t target = walk.stream.Get_uint32();
            (tag == 34665 ? exifOffset : gpsOffset) = target;
            continue;
        }
        if (typeSize == 0 || type == ttIFD || valueCount == 0 || valueCount > kMaxValueCount)
            continue;
        const uint64_t size = uint64_t(valueCount) * typeSize;
        if (size > kMaxValueBytes)
            continue;
        // A value of up to 4 bytes sits in the entry itself, after tag, type and count; a larger
        // one leaves its offset there.
        uint64_t valuePos = entryPos + 8;
        if (size > 4) {
            valuePos = walk.stream.Get_uint32();
            // Subtracting only after valuePos is known to be within the file keeps the unsigned
            // difference from wrapping.
            if (valuePos > walk.length || size > walk.length - valuePos)
                continue; // a value outside the file is left out, the rest is kept
        }

        dng_tiff_entry entry;
        entry.tag = tag;
        entry.type = type;
        entry.count = valueCount;
        entry.data.resize(size_t(size));
        walk.stream.SetReadPosition(valuePos);
        walk.stream.Get(entry.data.data(), uint32_t(size));
        const uint32_t unit = TiffTypeUnitSize(type);
        // Brings the raw bytes to little-endian unit by unit: with a unit of 2, the bytes 01 02
        // become 02 01. This must come before u32At is used.
        if (walk.big && unit > 1)
            for (size_t p = 0; p + unit <= entry.data.size(); p += unit)
                std::reverse(entry.data.begin() + p, entry.data.begin() + p + unit);

        // Stops at the first NUL, or takes all the bytes when there is none.
        auto asText = [&entry]() {
            const auto end = std::find(entry.data.begin(), entry.data.end(), uint8_t(0));
            return std::string(entry.data.begin(), end);
        };
        auto u32At = [&entry](size_t index) {
            uint32_t v = 0;
            std::memcpy(&v, entry.data.data() + index * 4, 4);
            return v; // host is little-endian, as the data now is
        };

        dng_exif &exif = walk.exif;
        // GPS entries are kept whatever their tag, so this comes before the Exif filter.
        if (kind == kGPSIFD) {
            gps.push_back(std::move(entry));
            continue;
        }
        if (kind == kIFD0 && type == ttAscii) {
            if (tag == 271) { exif.fMake = asText(); continue; }
            if (tag == 272) { exif.fModel = asText(); continue; }
            if (tag == 306) { exif.fDateTime.DecodeExif(asText().c_str()); continue; }
            if (tag == 315) { exif.fArtist = asText(); continue; }
            if (tag == 33432) {
                exif.fCopyright = asText();
                const auto nul = std::find(entry.data.begin(), entry.data.end(), uint8_t(0));
                // The field may hold two strings: "A", NUL, "B", NUL gives "A" and "B". Without a
                // NUL, fCopyright2 is left alone.
                if (nul != entry.data.end()) {
                    const auto end = std::find(nul + 1, entry.data.end(), uint8_t(0));
                    exif.fCopyright2 = std::string(nul + 1, end);
                }
                continue;
            }
        }
        if (!isExifTag(tag) || isPointerOrPrivate(tag) || (kind == kIFD0 && tag == 33432))
            continue;
        // A time found in the Exif directory replaces one from IFD0, since that directory is read
        // later.
        if (tag == 33434 && (type == ttRational || type == ttSRational)) {
            exif.fExposureTime = dng_urational(u32At(0), u32At(1));
            continue;
        }
        // Read as signed, since this logarithmic value is negative for exposures longer than a
        // second: -1/1 stands for 2 seconds.
        if (tag == 37377 && (type == ttRational || type == ttSRational)) {
            exif.fShutterSpeedValue = dng_srational(int32_t(u32At(0)), int32_t(u32At(1)));
            continue;
        }
        exif.SetExifEntry(std::move(entry));
    }

    if (exifOffset)
        parseDirectory(walk, exifOffset, kExifIFD);
    if (gpsOffset)
        parseDirectory(walk, gpsOffset, kGPSIFD);
    // The stable sort leaves entries with the same tag in file order.
    if (kind == kGPSIFD)
        std::stable_sort(gps.begin(), gps.end(),
                         [](const dng_tiff_entry &a, const dng_tiff_entry &b) { return a.tag < b.tag; });
}
