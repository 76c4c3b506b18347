/*
 * Opens CR2 files and decodes their raw frame, a lossless JPEG strip described by the fourth
 * directory of a little-endian TIFF. The open step walks the directories, fills the metadata,
 * selects a frame and checks its geometry, leaving the frame, JPEG header and maker note in member
 * fields. Unpacking relies on those fields and checks, so it must follow a successful open; it
 * reads the strip, decodes it and lays the samples out slice by slice. A frame in an undecoded
 * JPEG variant still opens with its stated sizes, and only unpacking refuses it.
 */
#include "cr2/cr2_decoder.h"

#include "canon/canon_makernote.h"
#include "canon/canon_models.h"
#include "codec/lossless_jpeg.h"
#include "io/large_buffer.h"
#include "io/size_bound.h"
#include "korvel.h"
#include "tiff/exif_fields.h"
#include "tiff/tiff_ifd.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace korvel {

namespace {

enum : uint16_t {
    kTagWidth = 0x0100,
    kTagHeight = 0x0101,
    kTagCompression = 0x0103,
    kTagStripOffsets = 0x0111,
    kTagStripByteCounts = 0x0117,
    kTagJpegOffset = 0x0201,
    kTagJpegLength = 0x0202,
    kTagExifIfd = 0x8769,
    kTagGpsIfd = 0x8825,
    kTagMakerNote = 0x927C,
    kTagInteropIfd = 0xA005,
    kTagCfaPattern = 0xC5E0,
    kTagSlices = 0xC640,
    kTagRawType = 0xC6C5,
};

// Tag groups reported to the EXIF handler above bit 19.
enum ExifGroup { GroupIfd0 = 0, GroupExif = 1, GroupGps = 2, GroupInterop = 3 };

// Zero-based, so the chain needs at least four directories. The one after it is tried as a second
// frame.
constexpr int kRawIfdIndex = 3;
// Limits the slices of equal width only; the closing slice comes on top, so decodeStrip lists at
// most 65 widths.
constexpr uint32_t kMaxSlices = 64;
// While opening, the JPEG markers are parsed from at most this many bytes of the strip, so they
// must end at SOS within it. The whole strip is read only by unpack.
constexpr size_t kJpegHeaderWindow = 65536;

// What one raw IFD states about its strip. The defaults stand for absent tags: a width or height
// of 0 sends readGeometry to the maker note or the JPEG for the size, and CFA code 1 selects R G /
// G B.
struct Cr2Frame {
    uint32_t stripOffset = 0, stripLength = 0;
    uint16_t width = 0, height = 0;
    uint32_t cfaCode = 1;
    std::vector<uint32_t> slices; // [N, w, last] or empty
    uint32_t rawType = 1;
};

// Reads a raw IFD; false, with the reason in why when given, when it holds no JPEG raw strip.
bool readFrame(TiffReader &tiff, const TiffIfd &ifd, Cr2Frame &frame, Refusal *why)
{
    uint32_t compression = 0;
    const TiffEntry *c = ifd.find(kTagCompression);
    const TiffEntry *offset = ifd.find(kTagStripOffsets);
    const TiffEntry *length = ifd.find(kTagStripByteCounts);
    const long long at = (long long)ifd.position;
    if (!c || !tiff.readUInt(*c, compression))
        return refuse(why, false, "raw IFD at %lld has no Compression", at);
    if (compression != 6)
        return refuse(why, false, "raw IFD at %lld: Compression %u, not 6 (JPEG)", at, compression);
    if (!offset || !length || !tiff.readUInt(*offset, frame.stripOffset) || !tiff.readUInt(*length, frame.stripLength))
        return refuse(why, false, "raw IFD at %lld has no readable StripOffsets and StripByteCounts", at);
    if (frame.stripLength == 0)
        return refuse(why, false, "raw IFD at %lld: StripByteCounts is 0", at);
    // The tags from here on are optional, and an absent one leaves the default in the frame.
    uint32_t v;
    // Clamped rather than cut to 16 bits: 65536 would become 0 and pass for a missing width, while
    // 65535 still has to agree with the JPEG.
    if (const TiffEntry *e = ifd.find(kTagWidth); e && tiff.readUInt(*e, v))
        frame.width = uint16_t(std::min<uint32_t>(v, 0xFFFF));
    if (const TiffEntry *e = ifd.find(kTagHeight); e && tiff.readUInt(*e, v))
        frame.height = uint16_t(std::min<uint32_t>(v, 0xFFFF));
    if (const TiffEntry *e = ifd.find(kTagCfaPattern); e && tiff.readUInt(*e, v))
        frame.cfaCode = v;
    // The result is not tested here; readGeometry refuses a list that is neither empty nor three
    // values long.
    if (const TiffEntry *e = ifd.find(kTagSlices))
        tiff.readUInts(*e, frame.slices, 3);
    if (const TiffEntry *e = ifd.find(kTagRawType); e && tiff.readUInt(*e, v))
        frame.rawType = v;
    return true;
}

// Codes 1 to 4 select patterns 0 to 3, and any other code, 0 included, falls back to R G / G B.
// Code 2, for example, copies 2, 3, 1, 0 and puts blue at the top left. The copy takes its length
// from id.cfa, which must not be larger than the four bytes of a pattern.
void setCfa(uint32_t code, korvel_identity_t &id)
{
    // Colour indices: 0 R, 1 green of the red rows, 2 B, 3 green of the blue rows.
    static const uint8_t patterns[4][2][2] = {
        {{0, 1}, {3, 2}}, // R G / G B
        {{2, 3}, {1, 0}}, // B G / G R
        {{3, 2}, {0, 1}}, // G B / R G
        {{1, 0}, {2, 3}}, // G R / B G
    };
    const uint32_t index = (code >= 1 && code <= 4) ? code - 1 : 0;
    std::memcpy(id.cfa, patterns[index], sizeof id.cfa);
}

// One instance belongs to one file: open stores its findings in the fields for the unpack calls
// and does not reset what an earlier open left, such as a cleared decodable_.
class Cr2Decoder : public KorvelFormatDecoder {
public:
    const char *formatName() const override { return "CR2"; }
    const char *decoderName() const override { return "lossless_jpeg_load_raw()"; }
    // The length test comes first so that a short head is not read past its end. Sixteen bytes are
    // also what open reads, as the raw IFD offset fills bytes 12 to 15.
    bool identify(const uint8_t *head, size_t length) const override
    {
        return length >= 16 && std::memcmp(head, "II*\0", 4) == 0 && head[8] == 'C' && head[9] == 'R' && head[10] == 2;
    }
    int open(Korvel &reader) override;
    int unpack(Korvel &reader) override;
    int unpackThumb(Korvel &reader) override;

private:
    void reportIfd(Korvel &reader, TiffReader &tiff, const TiffIfd &ifd, int group);
    void readGlobals(Korvel &reader, TiffReader &tiff, const TiffIfd &ifd0);
    void readExif(Korvel &reader, TiffReader &tiff, const TiffIfd &exif);
    void readThumbnailSource(Korvel &reader, TiffReader &tiff, const std::vector<TiffIfd> &chain);
    int readGeometry(Korvel &reader);
    int decodeStrip(Korvel &reader, const LargeBuffer &strip);
    void deriveBlackFromMaskedColumns(Korvel &reader);

    Cr2Frame frame_;
    LosslessJpegHeader jpeg_;
    CanonMakerNote makerNote_;
    // Negative while no usable maker note has been found, in which case open skips parsing it.
    int64_t makerNotePosition_ = -1;
    std::string model_, make_, exifSerial_;
    // When false, decodeStrip measures the black level from the masked columns after filling the
    // plane.
    bool blackFromFile_ = false;
    // Cleared by readGeometry for a frame that may be opened but not unpacked.
    bool decodable_ = true;
    Refusal variant_; // why the frame is not decoded, when it is not
};

// The group sits above the 16-bit tag number, so that equal tags from different directories stay
// apart: tag 0x927C in GroupExif (1) is reported as 0x10927C.
void Cr2Decoder::reportIfd(Korvel &reader, TiffReader &tiff, const TiffIfd &ifd, int group)
{
    for (const TiffEntry &e : ifd.entries)
        reader.reportExifEntry(int(e.tag) | (group << 20), e.type, e.count, tiff.order() == ByteOrder::Little,
                               e.valuePosition, e.byteLength(), tiff.base());
}

// Must run before setCameraNames, which takes the make and model stored here.
void Cr2Decoder::readGlobals(Korvel &reader, TiffReader &tiff, const TiffIfd &ifd0)
{
    readIfd0Fields(tiff, ifd0, reader.imgdata, make_, model_);
}

void Cr2Decoder::readExif(Korvel &reader, TiffReader &tiff, const TiffIfd &exif)
{
    exifSerial_ = readExifFields(tiff, exif, reader.imgdata);
    // Type 7 is TIFF's UNDEFINED, counted in bytes. Only the position is kept here; open parses
    // the note later. One of another type or under 14 bytes leaves the position at -1.
    if (const TiffEntry *e = exif.find(kTagMakerNote); e && e->type == 7 && e->count >= 14)
        makerNotePosition_ = e->valuePosition;
}

// Only records where the preview lies; nothing of the JPEG itself is read. A candidate needs a
// length above 0 and must lie wholly inside the stream. The chain must not be empty, which open
// has ensured by then.
void Cr2Decoder::readThumbnailSource(Korvel &reader, TiffReader &tiff, const std::vector<TiffIfd> &chain)
{
    korvel_thumbnail_source_t &t = reader.imgdata.thumbnail_source;
    // The IFD0 preview is the largest JPEG; IFD1's small thumbnail is the fallback.
    uint32_t compression = 0, offset = 0, length = 0;
    const TiffIfd &ifd0 = chain[0];
    const TiffEntry *c = ifd0.find(kTagCompression);
    const TiffEntry *o = ifd0.find(kTagStripOffsets);
    const TiffEntry *l = ifd0.find(kTagStripByteCounts);
    if (c && o && l && tiff.readUInt(*c, compression) && compression == 6 && tiff.readUInt(*o, offset) &&
        tiff.readUInt(*l, length) && length && tiff.stream().holds(offset, length)) {
        t = {KORVEL_THUMB_JPEG, int64_t(offset), length};
        // The offset is already stored in t, so the variable is reused here to receive the width
        // and then the height.
        if (const TiffEntry *w = ifd0.find(kTagWidth); w && tiff.readUInt(*w, offset))
            reader.imgdata.thumbnail.width = uint16_t(std::min<uint32_t>(offset, 0xFFFF));
        if (const TiffEntry *h = ifd0.find(kTagHeight); h && tiff.readUInt(*h, offset))
            reader.imgdata.thumbnail.height = uint16_t(std::min<uint32_t>(offset, 0xFFFF));
        return;
    }
    if (chain.size() < 2)
        return;
    o = chain[1].find(kTagJpegOffset);
    l = chain[1].find(kTagJpegLength);
    // The fallback records no thumbnail width or height, unlike the IFD0 branch.
    if (o && l && tiff.readUInt(*o, offset) && tiff.readUInt(*l, length) && length && tiff.stream().holds(offset, length))
        t = {KORVEL_THUMB_JPEG, int64_t(offset), length};
}

// Needs frame_ and makerNote_ filled. It works from the outside in: the strip must lie inside the
// file, its JPEG header must parse, the sample counts must agree, and only then are the sizes, bit
// depth and maximum published for unpack to build on.
int Cr2Decoder::readGeometry(Korvel &reader)
{
    korvel_data_t &d = reader.imgdata;
    Korvel_abstract_datastream &stream = *reader.stream();
    Refusal &why = reader.refusal();
    if (!stream.holds(frame_.stripOffset, frame_.stripLength))
        return why.refuse(KORVEL_ERROR_CORRUPT, "raw strip at %u of %u bytes runs past the end of the %lld-byte file",
                          frame_.stripOffset, frame_.stripLength, (long long)stream.streamSize());
    // A strip shorter than the window is read only to its own end, not into whatever follows it.
    const uint32_t window = uint32_t(std::min<size_t>(frame_.stripLength, kJpegHeaderWindow));
    std::vector<uint8_t> head = stream.readRange(frame_.stripOffset, window);
    if (head.empty())
        return why.refuse(KORVEL_ERROR_CORRUPT, "raw strip header at %u cannot be read", frame_.stripOffset);
    // An unsupported variant is no refusal of the file: its reason waits for unpack.
    Refusal &header = variant_;
    const LosslessJpegStatus status = parseLosslessJpegHeader(head.data(), head.size(), jpeg_, &header);
    // sRAW / mRAW (YCbCr data, subsampled components) and other JPEG variants: the file is
    // identified with the sizes it states, and unpack refuses the frame.
    if (status == LosslessJpegStatus::Unsupported || (status == LosslessJpegStatus::Ok && frame_.rawType == 4)) {
        decodable_ = false;
        // A side the IFD leaves at 0 is taken from the maker note, each side on its own, unlike
        // the pairwise choice for decodable frames below.
        d.sizes.raw_width = d.sizes.width = frame_.width ? frame_.width : makerNote_.sensor.width;
        d.sizes.raw_height = d.sizes.height = frame_.height ? frame_.height : makerNote_.sensor.height;
        return KORVEL_SUCCESS;
    }
    if (status != LosslessJpegStatus::Ok) {
        why.take(header);
        return why.refuse(KORVEL_ERROR_CORRUPT, "raw strip at %u holds no lossless JPEG header", frame_.stripOffset);
    }

    const uint64_t samples = uint64_t(jpeg_.lineLength()) * uint64_t(jpeg_.lines);
    // The size comes from the IFD, else from the maker note, else from the JPEG itself. Width and
    // height are taken as a pair, so one missing side discards both.
    uint64_t width = jpeg_.lineLength(), height = uint64_t(jpeg_.lines);
    if (frame_.width && frame_.height) {
        width = frame_.width;
        height = frame_.height;
    } else if (makerNote_.sensor.present && makerNote_.sensor.width && makerNote_.sensor.height) {
        width = makerNote_.sensor.width;
        height = makerNote_.sensor.height;
    }
    // Only the totals have to agree, as the JPEG's lines may be shaped differently from the
    // frame's rows. Two components of 1000 samples over 3000 lines make 6000000 samples, which
    // fits a frame of 4000 x 1500.
    if (width * height != samples)
        return why.refuse(KORVEL_ERROR_CORRUPT, "frame of %llu x %llu does not match the JPEG's %d lines of %zu samples",
                          (unsigned long long)width, (unsigned long long)height, jpeg_.lines, jpeg_.lineLength());
    // Stands between the 64-bit values and the uint16_t size fields below, so KORVEL_MAX_DIMENSION
    // must stay at or below 65535 or the casts would wrap.
    if (width > KORVEL_MAX_DIMENSION || height > KORVEL_MAX_DIMENSION || samples > KORVEL_MAX_FRAME_SAMPLES)
        return why.refuse(KORVEL_ERROR_TOO_BIG, "frame of %llu x %llu is above the largest side %u or %llu samples",
                          (unsigned long long)width, (unsigned long long)height, KORVEL_MAX_DIMENSION,
                          (unsigned long long)KORVEL_MAX_FRAME_SAMPLES);
    // Every sample takes at least one bit of coded data, and at most the longest code.
    if (samples > uint64_t(frame_.stripLength) * 8)
        return why.refuse(KORVEL_ERROR_TOO_BIG, "%llu samples cannot fit the %u bytes of the raw strip",
                          (unsigned long long)samples, frame_.stripLength);
    // The opposite limit: a strip longer than the worst case for its header is refused, which ties
    // the buffer that unpack takes to the size of the frame.
    if (!withinBound(frame_.stripLength, {"raw strip", mostLosslessJpegBytes(jpeg_), "its lossless JPEG coding can take"},
                     &why))
        return KORVEL_ERROR_TOO_BIG;
    if (!frame_.slices.empty()) {
        if (frame_.slices.size() != 3)
            return why.refuse(KORVEL_ERROR_CORRUPT, "slices tag holds %zu values, not 3", frame_.slices.size());
        // The slices must add up to the width exactly, since decodeStrip derives its write
        // positions from them: {2, 1000, 800} gives 2 * 1000 + 800 = 2800. With n = 0 the frame is
        // one slice of width last. The 64-bit operands keep the sum of 32-bit tag values from
        // wrapping.
        const uint64_t n = frame_.slices[0], w = frame_.slices[1], last = frame_.slices[2];
        if (n > kMaxSlices || w == 0 || last == 0 || n * w + last != width)
            return why.refuse(KORVEL_ERROR_CORRUPT, "slices %llu x %llu + %llu do not make the width %llu",
                              (unsigned long long)n, (unsigned long long)w, (unsigned long long)last,
                              (unsigned long long)width);
    }
    d.sizes.raw_width = uint16_t(width);
    d.sizes.raw_height = uint16_t(height);
    d.sizes.width = d.sizes.raw_width;
    d.sizes.height = d.sizes.raw_height;
    d.idata.bits = jpeg_.precision;
    // The largest value the precision can hold: 14 bits give 16383.
    d.color.maximum = int32_t((1u << jpeg_.precision) - 1);
    return KORVEL_SUCCESS;
}

// The order of steps matters. The maker note is parsed before readGeometry, which may take the
// sensor size from it, and Canon's sensor and colour data are applied after readGeometry has set
// the sizes and the maximum. A refusal part way leaves the metadata gathered so far in place.
int Cr2Decoder::open(Korvel &reader)
{
    korvel_data_t &d = reader.imgdata;
    Korvel_abstract_datastream &stream = *reader.stream();
    Refusal &why = reader.refusal();
    ByteOrder order;
    uint32_t firstIfd = 0;
    uint8_t header[16];
    if (!TiffReader::readHeader(stream, 0, order, firstIfd) || !stream.readAt(0, header, sizeof header))
        return why.refuse(KORVEL_ERROR_UNSUPPORTED, "no TIFF header");
    TiffReader tiff(stream, 0, order);
    Refusal chainEnd;
    const std::vector<TiffIfd> chain = tiff.readChain(firstIfd, &chainEnd);
    // Also guarantees the entries for IFD0, IFD1 and the raw IFD that are used below without
    // further tests.
    if (chain.size() <= kRawIfdIndex)
        return why.refuse(KORVEL_ERROR_CORRUPT, "IFD chain holds %zu directories, the raw IFD is the %dth%s%s",
                          chain.size(), kRawIfdIndex + 1, chainEnd.empty() ? "" : ": ", chainEnd.reason().c_str());
    // The header's raw-IFD shortcut must name the chain's raw IFD, or its last one (where
    // exiftool points it on every edit).
    const int64_t shortcut = get32(header + 12, order);
    if (shortcut != chain[kRawIfdIndex].position && shortcut != chain.back().position)
        return why.refuse(KORVEL_ERROR_CORRUPT, "header's raw IFD offset %u is not the chain's %lld",
                          get32(header + 12, order), (long long)chain[kRawIfdIndex].position);

    reportIfd(reader, tiff, chain[0], GroupIfd0);
    readGlobals(reader, tiff, chain[0]);
    // The Exif, interoperability and GPS directories are optional; one that is missing or
    // unreadable is passed over. The interoperability pointer is looked up in the Exif directory,
    // so it depends on that one having been read.
    const TiffEntry *exifPointer = chain[0].find(kTagExifIfd);
    TiffIfd exif;
    if (exifPointer && tiff.readIfd(tiff.offsetValue(*exifPointer), exif)) {
        reportIfd(reader, tiff, exif, GroupExif);
        readExif(reader, tiff, exif);
        TiffIfd interop;
        if (const TiffEntry *e = exif.find(kTagInteropIfd); e && tiff.readIfd(tiff.offsetValue(*e), interop))
            reportIfd(reader, tiff, interop, GroupInterop);
    }
    TiffIfd gps;
    if (const TiffEntry *e = chain[0].find(kTagGpsIfd); e && tiff.readIfd(tiff.offsetValue(*e), gps))
        reportIfd(reader, tiff, gps, GroupGps);

    // Canon maker-note offsets count from the start of the file.
    if (makerNotePosition_ >= 0)
        parseCanonMakerNote(tiff, makerNotePosition_, makerNote_);

    // The EXIF serial takes precedence, and the maker note's is used only when that is empty.
    setCameraNames(d, make_, model_, exifSerial_.empty() ? makerNote_.serial : exifSerial_);
    applyCanonBodyName(makerNote_.modelId, d);

    std::vector<Cr2Frame> frames(1);
    if (!readFrame(tiff, chain[kRawIfdIndex], frames[0], &why))
        return KORVEL_ERROR_CORRUPT;
    // A following directory that reads as a raw IFD becomes frame 1. No reason is collected,
    // because a file without a second frame is still valid.
    Cr2Frame second;
    if (chain.size() > kRawIfdIndex + 1 && readFrame(tiff, chain[kRawIfdIndex + 1], second, nullptr))
        frames.push_back(second);
    // Set before the selector is tested, so the count is there even when the requested frame does
    // not exist.
    d.idata.frame_count = int(frames.size());
    const int selected = d.params.frame_selector;
    if (selected < 0 || selected >= d.idata.frame_count)
        return why.refuse(KORVEL_ERROR_NO_FRAME, "frame %d asked for, the file holds %d", selected, d.idata.frame_count);
    frame_ = frames[size_t(selected)];
    setCfa(frame_.cfaCode, d.idata);

    // Success does not mean that the frame can be decoded; an unsupported variant returns it too,
    // with decodable_ cleared.
    const int geometry = readGeometry(reader);
    if (geometry != KORVEL_SUCCESS)
        return geometry;
    applyCanonSensorInfo(makerNote_.sensor, d);
    applyCanonColorData(makerNote_.color, d);
    blackFromFile_ = makerNote_.color.haveBlack;
    // Without ColorData levels the white level is the largest value the coded precision holds.
    if (d.color.specular_white == 0)
        d.color.specular_white = d.color.maximum;
    // Reports no failure, so a file without a usable preview still opens.
    readThumbnailSource(reader, tiff, chain);
    return KORVEL_SUCCESS;
}

int Cr2Decoder::unpack(Korvel &reader)
{
    Refusal &why = reader.refusal();
    if (!decodable_) {
        why.take(variant_);
        return why.refuse(KORVEL_ERROR_NOT_DECODED, "raw type %u (sRAW or mRAW) is not decoded", frame_.rawType);
    }
    // Tested before the strip buffer and the raw plane are requested, so a frame refused here
    // costs no such memory.
    if (!fitsBodyRawSize(cr2BodyRawSize(), reader.imgdata, why))
        return KORVEL_ERROR_TOO_BIG;
    LargeBuffer strip;
    if (!reader.takeBuffer(frame_.stripLength, strip))
        return why.refuse(KORVEL_ERROR_NO_MEMORY, "no memory for the %u-byte raw strip", frame_.stripLength);
    // The result is held so that the strip buffer goes back to the reader on failure as well as on
    // success.
    const int result = decodeStrip(reader, strip);
    reader.giveBuffer(std::move(strip));
    return result;
}

// Expects strip to hold at least frame_.stripLength bytes and overwrites its contents, const
// reference or not. Relies on readGeometry having matched the slices and the sample count to the
// frame.
int Cr2Decoder::decodeStrip(Korvel &reader, const LargeBuffer &strip)
{
    korvel_data_t &d = reader.imgdata;
    Refusal &why = reader.refusal();
    if (!reader.stream()->readAt(frame_.stripOffset, strip.data(), frame_.stripLength))
        return why.refuse(KORVEL_ERROR_CORRUPT, "raw strip at %u of %u bytes cannot be read", frame_.stripOffset,
                          frame_.stripLength);
    // The slices below cover the frame exactly, and a decode that succeeds has written every sample.
    uint16_t *plane = reader.allocateRawPlane(true);
    if (!plane)
        return why.refuse(KORVEL_ERROR_NO_MEMORY, "no memory for a %u x %u raw plane", d.sizes.raw_width,
                          d.sizes.raw_height);

    // The decoded sample sequence fills the frame slice by slice, each slice row by row.
    const size_t width = d.sizes.raw_width, height = d.sizes.raw_height;
    // Slice widths from left to right: {2, 1000, 800} becomes 1000, 1000, 800, with left edges at
    // 0, 1000 and 2000.
    std::vector<size_t> sliceWidths;
    if (frame_.slices.empty()) {
        sliceWidths.push_back(width);
    } else {
        sliceWidths.assign(frame_.slices[0], frame_.slices[1]);
        sliceWidths.push_back(frame_.slices[2]);
    }
    // The write position, kept across calls of sink: sliceX is the left edge of the current slice,
    // and col counts from that edge. Between copies col stays below the slice's width, so the
    // subtraction for run cannot wrap.
    size_t slice = 0, sliceX = 0, row = 0, col = 0;
    bool overflow = false;
    // Coded lines need not end where slice rows do, so each pass copies up to whichever ends
    // first. With lines of 1500 samples and a slice 1000 wide, the first line fills row 0 and half
    // of row 1; the second finishes row 1 and fills row 2.
    auto sink = [&](const uint16_t *line, size_t length) {
        while (length > 0) {
            // Surplus samples have no place in the frame. The sink cannot return an error, so it
            // sets a flag that is tested after decoding.
            if (slice >= sliceWidths.size()) {
                overflow = true;
                return;
            }
            const size_t run = std::min(length, sliceWidths[slice] - col);
            std::memcpy(plane + row * width + sliceX + col, line, run * sizeof(uint16_t));
            line += run;
            length -= run;
            col += run;
            if (col == sliceWidths[slice]) {
                col = 0;
                // Past the bottom row, writing resumes at the top of the next slice, whose left
                // edge is the sum of the widths already filled.
                if (++row == height) {
                    row = 0;
                    sliceX += sliceWidths[slice];
                    ++slice;
                }
            }
        }
    };
    const LosslessJpegStatus status = decodeLosslessJpeg(strip.data(), strip.size(), jpeg_, sink, &why);
    if (status == LosslessJpegStatus::Unsupported)
        return why.refuse(KORVEL_ERROR_NOT_DECODED, "a lossless JPEG mode we do not decode");
    if (status != LosslessJpegStatus::Ok)
        return why.refuse(KORVEL_ERROR_CORRUPT, "raw strip data damaged");
    // The index reaches the number of slices only once the last row of the last slice is complete,
    // so this catches too few samples as well as too many.
    if (overflow || slice != sliceWidths.size())
        return why.refuse(KORVEL_ERROR_CORRUPT, "decoded samples fill %zu of %zu slices", slice, sliceWidths.size());
    // Has to wait until here, as it averages samples from the plane just filled.
    if (!blackFromFile_)
        deriveBlackFromMaskedColumns(reader);
    return KORVEL_SUCCESS;
}

// Without per-channel levels in ColorData the black level is the mean of the masked columns
// left of the visible area, per CFA colour, skipping the first two columns (often unreliable)
// and taking the rows of the visible area.
void Cr2Decoder::deriveBlackFromMaskedColumns(Korvel &reader)
{
    korvel_data_t &d = reader.imgdata;
    const size_t first = 2, last = d.sizes.left_margin; // columns [first, last)
    // Needs a left margin of at least 4, which leaves two columns after the skipped ones, enough
    // to meet both colours of a CFA row. Otherwise the black level stays as it was.
    if (last < first + 2 || !d.rawdata.raw_plane)
        return;
    uint64_t sum[4] = {0, 0, 0, 0}, count[4] = {0, 0, 0, 0};
    // The pitch is in bytes, while the plane is indexed in samples.
    const size_t stride = d.sizes.raw_pitch / sizeof(uint16_t);
    for (size_t r = d.sizes.top_margin; r < size_t(d.sizes.top_margin) + d.sizes.height; ++r)
        for (size_t c = first; c < last; ++c) {
            // Must lie in 0 to 3, as it indexes the sums; the two greens are averaged apart.
            const int colour = reader.COLOR(int(r), int(c));
            sum[colour] += d.rawdata.raw_plane[r * stride + c];
            ++count[colour];
        }
    int32_t level[4];
    // Adding half the count rounds to nearest: a sum of 4099 over 2 samples gives 2050, where
    // plain division gives 2049. A colour without samples gets 0 instead of a division by zero.
    for (int i = 0; i < 4; ++i)
        level[i] = count[i] ? int32_t((sum[i] + count[i] / 2) / count[i]) : 0;
    // The lowest level becomes the common black and cblack holds what each colour has above it, so
    // no offset is negative. Levels 2048, 2050, 2047, 2049 give black 2047 and offsets 1, 3, 0, 2.
    const int32_t common = *std::min_element(level, level + 4);
    d.color.black = common;
    for (int i = 0; i < 4; ++i)
        d.color.cblack[i] = level[i] - common;
}

// Depends on the source that readThumbnailSource recorded during open; the base class takes over
// only when that is a JPEG.
int Cr2Decoder::unpackThumb(Korvel &reader)
{
    if (reader.imgdata.thumbnail_source.format != KORVEL_THUMB_JPEG)
        return reader.refusal().refuse(KORVEL_ERROR_NO_THUMBNAIL, "no JPEG preview in IFD0 or IFD1");
    return KorvelFormatDecoder::unpackThumb(reader);
}

} // namespace

} // namespace korvel

// Cr2Decoder sits in an unnamed namespace, so other sources can obtain one only through this
// function.
std::unique_ptr<KorvelFormatDecoder> makeCr2Decoder()
{
    return std::make_unique<korvel::Cr2Decoder>();
}
