#include "cr3/cr3_decoder.h"

#include "canon/canon_makernote.h"
#include "canon/canon_models.h"
#include "cr3/cr3_block_stream.h"
#include "cr3/cr3_container.h"
#include "crx/crx_frame_decoder.h"
#include "io/byte_source.h"
#include "io/size_bound.h"
#include "korvel.h"
#include "tiff/exif_fields.h"
#include "tiff/tiff_ifd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace korvel {

namespace {

enum : uint16_t {
    kTagMakerNote = 0x927C,
    kTagColorData = 0x4001,
};

// Tag groups reported to the EXIF handler above bit 19, as for CR2.
enum ExifGroup { GroupIfd0 = 0, GroupExif = 1, GroupGps = 2 };

enum CmtBlock { Cmt1Ifd0 = 0, Cmt2Exif = 1, Cmt3MakerNote = 2, Cmt4Gps = 3 };

constexpr uint64_t kMaxTimedMetadata = 1u << 20;
constexpr uint16_t kCtmdColorRecords[] = {7, 8, 9};

void setCfa(uint8_t layout, korvel_identity_t &id)
{
    // Colour indices: 0 R, 1 green of the red rows, 2 B, 3 green of the blue rows.
    static const uint8_t patterns[4][2][2] = {
        {{0, 1}, {3, 2}},  // RGGB
        {{1, 0}, {2, 3}},  // GRBG
        {{3, 2}, {0, 1}},  // GBRG
        {{2, 3}, {1, 0}},  // BGGR
    };
    std::memcpy(id.cfa, patterns[layout & 3], sizeof id.cfa);
}

// A metadata block seen as its own TIFF stream: offsets count from the block's first byte.
struct BlockTiff {
    Cr3BlockStream stream;
    ByteOrder order = ByteOrder::Little;
    uint32_t firstIfd = 0;
    bool valid = false;

    BlockTiff(Korvel_abstract_datastream &file, const cr3::Block &block)
        : stream(file, int64_t(block.position), block.length)
    {
        valid = block.length > 0 && TiffReader::readHeader(stream, 0, order, firstIfd);
    }
    TiffReader reader() { return TiffReader(stream, 0, order); }
    bool readIfd(TiffIfd &ifd) { return valid && reader().readIfd(firstIfd, ifd); }
};

class Cr3Decoder : public KorvelFormatDecoder {
public:
    const char *formatName() const override { return "CR3"; }
    const char *decoderName() const override { return "crxLoadRaw()"; }
    bool identify(const uint8_t *head, size_t length) const override
    {
        return length >= 12 && std::memcmp(head + 4, "ftypcrx ", 8) == 0;
    }
    int open(Korvel &reader) override;
    int unpack(Korvel &reader) override;

private:
    // Opens a metadata block as its own TIFF stream; false when it holds no TIFF header.
    void reportBlock(Korvel &reader, const cr3::Block &block, int group);
    void reportMakerNote(Korvel &reader);
    void readCameraFields(Korvel &reader);
    void readTimedMetadataColour(Korvel &reader);
    int readGeometry(Korvel &reader);

    cr3::Container box_;
    cr3::Track frame_;
    CanonMakerNote makerNote_;
};

void Cr3Decoder::reportBlock(Korvel &reader, const cr3::Block &block, int group)
{
    BlockTiff tiff(*reader.stream(), block);
    TiffIfd ifd;
    if (!tiff.readIfd(ifd))
        return;
    for (const TiffEntry &e : ifd.entries)
        reader.reportExifEntry(tiff.stream, int(e.tag) | (group << 20), e.type, e.count,
                               tiff.order == ByteOrder::Little, e.valuePosition, e.byteLength(), 0);
}

void Cr3Decoder::readCameraFields(Korvel &reader)
{
    std::string make, model, serial;
    BlockTiff ifd0Block(*reader.stream(), box_.cmt[Cmt1Ifd0]);
    TiffIfd ifd;
    if (ifd0Block.readIfd(ifd)) {
        TiffReader tiff = ifd0Block.reader();
        readIfd0Fields(tiff, ifd, reader.imgdata, make, model);
    }
    BlockTiff exifBlock(*reader.stream(), box_.cmt[Cmt2Exif]);
    if (exifBlock.readIfd(ifd)) {
        TiffReader tiff = exifBlock.reader();
        serial = readExifFields(tiff, ifd, reader.imgdata);
    }
    BlockTiff makerNote(*reader.stream(), box_.cmt[Cmt3MakerNote]);
    if (makerNote.valid) {
        TiffReader tiff = makerNote.reader();
        parseCanonMakerNote(tiff, makerNote.firstIfd, makerNote_);
    }
    setCameraNames(reader.imgdata, make, model, serial.empty() ? makerNote_.serial : serial);
    applyCanonBodyName(makerNote_.modelId, reader.imgdata);
}

// CMT3 is a TIFF stream of its own with no Exif entry pointing at it. It is reported as the
// maker note, tag 37500 type 7: the bytes from its directory (offset 8) to the block's end, read
// through the block's own stream, so that the position the handler sees (8) is the one the
// maker note's offsets are relative to.
void Cr3Decoder::reportMakerNote(Korvel &reader)
{
    const cr3::Block &block = box_.cmt[Cmt3MakerNote];
    BlockTiff tiff(*reader.stream(), block);
    if (!tiff.valid || tiff.firstIfd != 8 || block.length <= 8)
        return;
    reader.reportExifEntry(tiff.stream, kTagMakerNote | (GroupExif << 20), 7, block.length - 8,
                           tiff.order == ByteOrder::Little, 8, block.length - 8, 0);
}

// Bodies that keep ColorData out of CMT3 put it in a maker-note TIFF inside the timed metadata
// (records 7 to 9: a sequence of {u32 size, u32 tag, TIFF stream}, little-endian).
void Cr3Decoder::readTimedMetadataColour(Korvel &reader)
{
    const cr3::Track *ctmd = box_.timedMetadata();
    if (!ctmd || !ctmd->haveSample ||
        !withinBound(ctmd->sampleSize, {"timed metadata", kMaxTimedMetadata, "the timed-metadata cap allows"}, nullptr))
        return;
    const std::vector<uint8_t> bytes = reader.stream()->readRange(int64_t(ctmd->sampleOffset), ctmd->sampleSize);
    const size_t n = bytes.size();
    for (size_t pos = 0; n - pos >= 12;) {
        const uint32_t size = get32(&bytes[pos], ByteOrder::Little);
        const uint16_t type = get16(&bytes[pos + 4], ByteOrder::Little);
        if (size < 12 || size > n - pos)
            return;
        if (std::find(std::begin(kCtmdColorRecords), std::end(kCtmdColorRecords), type) != std::end(kCtmdColorRecords)) {
            for (size_t at = pos + 12; pos + size - at >= 8;) {
                const uint32_t part = get32(&bytes[at], ByteOrder::Little);
                const uint32_t tag = get32(&bytes[at + 4], ByteOrder::Little);
                if (part < 8 || part > pos + size - at)
                    break;
                if (tag == kTagMakerNote) {
                    BlockTiff tiff(*reader.stream(), {ctmd->sampleOffset + at + 8, part - 8});
                    TiffIfd ifd;
                    std::vector<uint32_t> words;
                    if (tiff.readIfd(ifd))
                        if (const TiffEntry *e = ifd.find(kTagColorData);
                            e && (e->type == 3 || e->type == 8) && tiff.reader().readUInts(*e, words, 8192)) {
                            makerNote_.color = decodeCanonColorData(words);
                            if (makerNote_.color.present)
                                return;
                        }
                }
                at += part;
            }
        }
        pos += size;
    }
}

int Cr3Decoder::readGeometry(Korvel &reader)
{
    korvel_data_t &d = reader.imgdata;
    Refusal &why = reader.refusal();
    const crx::ImageHeader &h = frame_.crx;
    if (h.width == 0 || h.height == 0 || h.width > KORVEL_MAX_DIMENSION || h.height > KORVEL_MAX_DIMENSION ||
        uint64_t(h.width) * h.height > KORVEL_MAX_FRAME_SAMPLES)
        return why.refuse(KORVEL_ERROR_TOO_BIG, "track %u: frame %u x %u outside 1..%u a side or %llu samples",
                          frame_.ordinal, h.width, h.height, KORVEL_MAX_DIMENSION, (unsigned long long)KORVEL_MAX_FRAME_SAMPLES);
    // An unsupported variant is identified and refused by unpack, so its reason is not kept here.
    Refusal header;
    const crx::CrxStatus support = crx::checkDecodable(h, &header);
    if (support == crx::CrxStatus::BadHeader) {
        why.take(header);
        return KORVEL_ERROR_CORRUPT;
    }
    if (!frame_.haveSample)
        return why.refuse(KORVEL_ERROR_CORRUPT, "track %u has no raw sample", frame_.ordinal);
    if (frame_.sampleSize < h.sampleHeaderSize)
        return why.refuse(KORVEL_ERROR_CORRUPT, "track %u: sample of %llu bytes is shorter than its %u-byte header",
                          frame_.ordinal, (unsigned long long)frame_.sampleSize, h.sampleHeaderSize);
    // The frame's samples are bounded by the fewest bits the codec spends on them, so that a
    // small file never makes the reader allocate or decode a frame its data could not hold.
    if (support == crx::CrxStatus::Ok && frame_.sampleSize < crx::fewestSampleBytes(h))
        return why.refuse(KORVEL_ERROR_TOO_BIG, "track %u: %u x %u frame needs at least %llu bytes, the sample has %llu",
                          frame_.ordinal, h.width, h.height, (unsigned long long)crx::fewestSampleBytes(h),
                          (unsigned long long)frame_.sampleSize);
    if (support == crx::CrxStatus::Ok &&
        !withinBound(frame_.sampleSize,
                     {"track " + std::to_string(frame_.ordinal) + " sample", crx::mostSampleBytes(h),
                      "its frame's lossless coding can take"},
                     &why))
        return KORVEL_ERROR_TOO_BIG;
    d.sizes.raw_width = uint16_t(h.width);
    d.sizes.raw_height = uint16_t(h.height);
    d.idata.bits = h.bits;
    d.color.maximum = h.bits >= 1 && h.bits <= 16 ? int32_t((1u << h.bits) - 1) : 0xFFFF;
    setCfa(h.cfaLayout, d.idata);

    // Active area and crop from IAD1, clamped to the frame (crop-mode files overshoot a little).
    auto clamp = [&](cr3::Rect r) {
        r.right = std::min<uint16_t>(r.right, uint16_t(h.width - 1));
        r.bottom = std::min<uint16_t>(r.bottom, uint16_t(h.height - 1));
        return r;
    };
    cr3::Rect active{0, 0, uint16_t(h.width - 1), uint16_t(h.height - 1)};
    cr3::Rect crop = active;
    if (frame_.haveArea) {
        const cr3::Rect a = clamp(frame_.active), c = clamp(frame_.crop);
        if (a.left <= a.right && a.top <= a.bottom)
            active = a;
        if (c.left <= c.right && c.top <= c.bottom)
            crop = c;
    } else if (makerNote_.sensor.present) {
        const CanonSensorInfo &s = makerNote_.sensor;
        const cr3::Rect c = clamp({s.left, s.top, s.right, s.bottom});
        if (c.left <= c.right && c.top <= c.bottom)
            active = crop = c;
    }
    d.sizes.left_margin = active.left;
    d.sizes.top_margin = active.top;
    d.sizes.width = uint16_t(active.right - active.left + 1);
    d.sizes.height = uint16_t(active.bottom - active.top + 1);
    d.sizes.raw_inset_crops[0] = {crop.left, crop.top, uint16_t(crop.right - crop.left + 1),
                                  uint16_t(crop.bottom - crop.top + 1)};
    return KORVEL_SUCCESS;
}

int Cr3Decoder::open(Korvel &reader)
{
    korvel_data_t &d = reader.imgdata;
    Refusal &why = reader.refusal();
    ByteSource source(*reader.stream());
    switch (cr3::parseContainer(source, box_, &why)) {
    case cr3::ParseResult::NotCr3: return KORVEL_ERROR_UNSUPPORTED;
    case cr3::ParseResult::Corrupt: return KORVEL_ERROR_CORRUPT;
    case cr3::ParseResult::Ok: break;
    }
    const cr3::Track *main = box_.mainRaw();
    if (!main)
        return why.refuse(KORVEL_ERROR_CORRUPT, "none of the %zu tracks is a CRX raw track", box_.tracks.size());
    const cr3::Track *dual = box_.dualPixelRaw();

    // The EXIF handler sees the blocks in file order: IFD0, Exif (with the maker note), GPS.
    reportBlock(reader, box_.cmt[Cmt1Ifd0], GroupIfd0);
    reportBlock(reader, box_.cmt[Cmt2Exif], GroupExif);
    reportMakerNote(reader);
    reportBlock(reader, box_.cmt[Cmt4Gps], GroupGps);
    readCameraFields(reader);
    if (!makerNote_.color.present)
        readTimedMetadataColour(reader);

    // The first block is the Exif block, the second the IFD0 block.
    d.tiff_blocks[0] = {box_.cmt[Cmt2Exif].position, box_.cmt[Cmt2Exif].length};
    d.tiff_blocks[1] = {box_.cmt[Cmt1Ifd0].position, box_.cmt[Cmt1Ifd0].length};
    // Readers take these blocks whole, so a block above the metadata cap is left out too.
    for (korvel_tiff_block_t &b : d.tiff_blocks)
        if (b.length == 0 || !reader.stream()->holds(int64_t(b.position), b.length) ||
            !withinBound(b.length, {"CR3 metadata block", kMaxMetadataBytes, "the metadata cap allows"}, nullptr))
            b = {0, 0};

    d.idata.frame_count = dual ? 2 : 1;
    const int selected = d.params.frame_selector;
    if (selected < 0 || selected >= d.idata.frame_count)
        return why.refuse(KORVEL_ERROR_NO_FRAME, "frame %d asked for, the file holds %d", selected, d.idata.frame_count);
    frame_ = selected == 1 ? *dual : *main;
    const int geometry = readGeometry(reader);
    if (geometry != KORVEL_SUCCESS)
        return geometry;
    applyCanonColorData(makerNote_.color, d);
    if (d.color.specular_white == 0)
        d.color.specular_white = d.color.maximum;

    const cr3::Thumbnail &t = box_.thumbnail;
    if (t.present && (t.version == 0 || t.version == 1)) {
        d.thumbnail_source = {t.version == 0 ? KORVEL_THUMB_JPEG : KORVEL_THUMB_HEVC_BOXES,
                              int64_t(t.data.position), t.data.length};
        d.thumbnail.width = t.width;
        d.thumbnail.height = t.height;
    }
    return KORVEL_SUCCESS;
}

int Cr3Decoder::unpack(Korvel &reader)
{
    korvel_data_t &d = reader.imgdata;
    Refusal &why = reader.refusal();
    const crx::CrxStatus support = crx::checkDecodable(frame_.crx, &why);
    if (support == crx::CrxStatus::Unsupported)
        return KORVEL_ERROR_NOT_DECODED;
    if (support != crx::CrxStatus::Ok)
        return KORVEL_ERROR_CORRUPT;
    if (!fitsBodyRawSize(canonBodyRawSize(d.idata.make, d.idata.model), d, why))
        return KORVEL_ERROR_TOO_BIG;
    // The sample's records first, read alone and checked against the track's sample size and
    // frame; then the planes their tiles name, each read as it is decoded.
    ByteSource sample(*reader.stream(), frame_.sampleOffset);
    crx::SampleLayout layout;
    Refusal sampleWhy;
    if (crx::readSampleLayout(frame_.crx, sample, frame_.sampleSize, layout, &sampleWhy) != crx::CrxStatus::Ok)
        return why.refuse(KORVEL_ERROR_CORRUPT, "track %u sample at %llu: %s", frame_.ordinal,
                          (unsigned long long)frame_.sampleOffset, sampleWhy.reason().c_str());
    uint16_t *plane = reader.allocateRawPlane();
    if (!plane)
        return why.refuse(KORVEL_ERROR_NO_MEMORY, "no memory for a %u x %u raw plane", d.sizes.raw_width,
                          d.sizes.raw_height);
    const crx::CrxStatus status = crx::decodeFrame(frame_.crx, layout, sample, plane,
                                                   d.sizes.raw_pitch / sizeof(uint16_t), d.params.decode_threads, &why);
    if (status == crx::CrxStatus::Unsupported)
        return KORVEL_ERROR_NOT_DECODED;
    return status == crx::CrxStatus::Ok ? KORVEL_SUCCESS : KORVEL_ERROR_CORRUPT;
}

} // namespace

} // namespace korvel

std::unique_ptr<KorvelFormatDecoder> makeCr3Decoder()
{
    return std::make_unique<korvel::Cr3Decoder>();
}
