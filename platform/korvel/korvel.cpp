/*
 * Drives a raw file from opening to decoded samples and thumbnail, leaving the format work to a
 * decoder. The open calls wrap their input in a stream and end in open_datastream(), which picks
 * the first decoder that recognises the leading bytes. unpack() and unpack_thumb() need that open
 * to have succeeded. imgdata holds bare pointers into storage this object owns, so whatever gives
 * the storage up must also reset them. Failures travel as result codes, with the reason kept in
 * refusal_.
 */
#include "korvel.h"

#include "format_decoder.h"
#include "io/size_bound.h"
#include "utf8_from_wide.h"

#include <cstring>
#include <new>
#include <string>

int KorvelFormatDecoder::unpackThumb(Korvel &reader)
{
    const korvel_thumbnail_source_t &source = reader.imgdata.thumbnail_source;
    korvel::Refusal &why = reader.refusal();
    if (source.format == KORVEL_THUMB_NONE || source.length == 0)
        return why.refuse(KORVEL_ERROR_NO_THUMBNAIL, "the file names no thumbnail");
    if (!withinBound(source.length, {"thumbnail", korvel::kMaxThumbnailBytes, "the thumbnail cap allows"}, &why))
        return KORVEL_ERROR_TOO_BIG;
    if (source.format == KORVEL_THUMB_JPEG) {
        uint8_t soi[2] = {0, 0};
        if (source.length < 4 || !reader.stream()->readAt(source.position, soi, 2) || soi[0] != 0xFF ||
            soi[1] != 0xD8)
            return why.refuse(KORVEL_ERROR_NO_THUMBNAIL, "thumbnail of %u bytes at %lld does not start with a JPEG SOI",
                              source.length, (long long)source.position);
    }
    std::vector<uint8_t> bytes = reader.stream()->readRange(source.position, source.length);
    // The length is not 0 here, so an empty vector can only mean that the read failed.
    if (bytes.empty())
        return why.refuse(KORVEL_ERROR_CORRUPT, "thumbnail of %u bytes at %lld runs past the end of the %lld-byte file",
                          source.length, (long long)source.position, (long long)reader.stream()->streamSize());
    reader.setThumbnail(source.format, std::move(bytes));
    return KORVEL_SUCCESS;
}

// The default pool has capacity 0 and keeps nothing: until setBufferPool() supplies another, a raw
// plane that is given back is unmapped at once.
Korvel::Korvel(unsigned int options, unsigned int version)
    : options_(options), version_(version), pool_(std::make_shared<korvel::BufferPool>())
{
    std::memset(&imgdata, 0, sizeof imgdata);
}

Korvel::~Korvel() = default;

void Korvel::clearData()
{
    const korvel_params_t params = imgdata.params;
    std::memset(&imgdata, 0, sizeof imgdata);
    imgdata.params = params;
}

// Returns to the state before an open, except that the parameters, the pool and the EXIF handler
// stay. clearData() also zeroes the pointers in imgdata that led to the stream and storage
// released here.
void Korvel::recycle()
{
    refusal_.clear();
    decoder_.reset();
    stream_.reset();
    pool_->give(std::move(rawStorage_));
    std::vector<uint8_t>().swap(thumbnailStorage_);
    unpacked_ = false;
    clearData();
}

// The plane goes back to the pool in use so far, so decoded samples are lost and unpack() must run
// again. A null argument is replaced by a pool that keeps nothing, so the later pool_ calls need
// no null check.
void Korvel::setBufferPool(std::shared_ptr<korvel::BufferPool> pool)
{
    pool_->give(std::move(rawStorage_));
    imgdata.rawdata.raw_plane = nullptr;
    imgdata.sizes.raw_pitch = 0;
    unpacked_ = false;
    pool_ = pool ? std::move(pool) : std::make_shared<korvel::BufferPool>();
}

void Korvel::set_exifparser_handler(korvel_exif_parser_callback handler, void *context)
{
    exifHandler_ = handler;
    exifContext_ = context;
}

int Korvel::open_file(const wchar_t *path)
{
    refusal_.clear();
    if (!path)
        return refusal_.refuse(KORVEL_ERROR_OPEN, "no path given");
    return open_file(utf8FromWide(path).c_str());
}

int Korvel::open_file(const char *utf8Path)
{
    refusal_.clear();
    if (!utf8Path)
        return refusal_.refuse(KORVEL_ERROR_OPEN, "no path given");
    return openFileStream(std::make_unique<Korvel_file_datastream>(std::string(utf8Path)));
}

int Korvel::open_descriptor(int descriptor)
{
    refusal_.clear();
    return openFileStream(std::make_unique<Korvel_file_datastream>(descriptor));
}

int Korvel::openFileStream(std::unique_ptr<Korvel_file_datastream> stream)
{
    // Refused before open_datastream() runs, so a file opened earlier stays open and usable.
    if (!stream->valid()) {
        refusal_.take(stream->refusal());
        return KORVEL_ERROR_OPEN;
    }
    return open_datastream(std::move(stream));
}

int Korvel::open_buffer(const void *data, size_t size)
{
    refusal_.clear();
    // A null pointer with size 0 passes here and is refused later as too short. The bytes are not
    // copied, so they must stay valid until recycle() or a later open drops the stream.
    if (!data && size)
        return refusal_.refuse(KORVEL_ERROR_OPEN, "no data for a buffer of %zu bytes", size);
    return open_datastream(std::make_unique<Korvel_buffer_datastream>(data, size));
}

int Korvel::open_datastream(std::unique_ptr<Korvel_abstract_datastream> stream)
{
    // A failed open keeps its stream too, so this also clears what that attempt left in imgdata.
    if (stream_)
        recycle();
    refusal_.clear();
    if (!stream)
        return refusal_.refuse(KORVEL_ERROR_OPEN, "no stream given");
    stream_ = std::move(stream);
    imgdata.input = stream_.get();

    uint8_t head[64] = {0};
    const int64_t size = stream_->streamSize();
    const size_t headLength = size_t(size < 64 ? (size < 0 ? 0 : size) : 64);
    if (headLength < 16)
        return refusal_.refuse(KORVEL_ERROR_UNSUPPORTED, "%lld bytes are fewer than any raw header (16)",
                               (long long)size);
    if (!stream_->readAt(0, head, headLength))
        return refusal_.refuse(KORVEL_ERROR_UNSUPPORTED, "the first %zu bytes cannot be read", headLength);
    // The first decoder to identify the head decides the outcome: if its open() fails, later ones
    // are not tried, so the order of the factories matters.
    for (KorvelFormatFactory factory : korvelFormatFactories()) {
        std::unique_ptr<KorvelFormatDecoder> decoder = factory();
        if (!decoder->identify(head, headLength))
            continue;
        int result;
        try {
            result = decoder->open(*this);
        } catch (const std::bad_alloc &) {
            result = refusal_.refuse(KORVEL_ERROR_NO_MEMORY, "out of memory reading the %s metadata",
                                     decoder->formatName());
        }
        if (result != KORVEL_SUCCESS)
            return refusal_.refuse(result, "the %s decoder refused the file", decoder->formatName());
        // Stored only after success, so that unpack() and unpack_thumb() refuse to run after a
        // failed open.
        decoder_ = std::move(decoder);
        updateAverageBlack();
        refusal_.clear();
        return KORVEL_SUCCESS;
    }
    return refusal_.refuse(KORVEL_ERROR_UNSUPPORTED, "no raw format starts with %02x %02x %02x %02x %02x %02x %02x %02x",
                           head[0], head[1], head[2], head[3], head[4], head[5], head[6], head[7]);
}

int Korvel::unpack()
{
    refusal_.clear();
    if (!decoder_ || !stream_)
        return refusal_.refuse(KORVEL_ERROR_ORDER, "no file is open");
    if (unpacked_)
        return KORVEL_SUCCESS;
    const korvel_sizes_t &sizes = imgdata.sizes;
    // Tested before the decoder runs, so the frame's sizes are bounded before allocateRawPlane()
    // multiplies them.
    if (sizes.raw_width > KORVEL_LARGEST_BODY_WIDTH || sizes.raw_height > KORVEL_LARGEST_BODY_HEIGHT)
        return refusal_.refuse(KORVEL_ERROR_TOO_BIG, "frame %d of %u x %u is larger than the largest body's %u x %u",
                               imgdata.params.frame_selector, sizes.raw_width, sizes.raw_height,
                               KORVEL_LARGEST_BODY_WIDTH, KORVEL_LARGEST_BODY_HEIGHT);
    int result;
    try {
        result = decoder_->unpack(*this);
    } catch (const std::bad_alloc &) {
        result = refusal_.refuse(KORVEL_ERROR_NO_MEMORY, "out of memory decoding frame %d", imgdata.params.frame_selector);
    }
    if (result != KORVEL_SUCCESS) {
        refusal_.refuse(result, "the %s decoder refused frame %d", decoder_->formatName(), imgdata.params.frame_selector);
        // A partly decoded plane is given up, and its pointer and pitch are cleared so that
        // imgdata does not lead to memory now in the pool or unmapped. unpacked_ is still false,
        // so a later call tries again.
        pool_->give(std::move(rawStorage_));
        imgdata.rawdata.raw_plane = nullptr;
        imgdata.sizes.raw_pitch = 0;
        return result;
    }
    unpacked_ = true;
    updateAverageBlack();
    refusal_.clear();
    return KORVEL_SUCCESS;
}

int Korvel::unpack_thumb()
{
    refusal_.clear();
    // unpacked_ plays no part here: a thumbnail can be loaded without decoding the raw frame
    // first.
    if (!decoder_ || !stream_)
        return refusal_.refuse(KORVEL_ERROR_ORDER, "no file is open");
    int result;
    try {
        result = decoder_->unpackThumb(*this);
    } catch (const std::bad_alloc &) {
        result = refusal_.refuse(KORVEL_ERROR_NO_MEMORY, "out of memory loading the thumbnail");
    }
    if (result == KORVEL_SUCCESS)
        refusal_.clear();
    else
        refusal_.refuse(result, "the %s decoder refused the thumbnail", decoder_->formatName());
    return result;
}

int Korvel::COLOR(int row, int col) const
{
    // The pattern repeats every two rows and columns, so row 5, col 2 reads cfa[1][0]. The last
    // mask keeps the result within 0 to 3.
    return imgdata.idata.cfa[row & 1][col & 1] & 3;
}

int Korvel::get_decoder_info(korvel_decoder_info_t *info) const
{
    if (!info)
        return KORVEL_ERROR_ORDER;
    info->decoder_name = decoder_ ? decoder_->decoderName() : "";
    info->format_name = decoder_ ? decoder_->formatName() : "";
    return decoder_ ? KORVEL_SUCCESS : KORVEL_ERROR_ORDER;
}

void Korvel::reportExifEntry(int tag, int type, uint32_t count, bool littleEndian, int64_t valuePosition,
                             uint64_t valueLength, int64_t base)
{
    if (stream_)
        reportExifEntry(*stream_, tag, type, count, littleEndian, valuePosition, valueLength, base);
}

// Calls the EXIF handler with the stream placed at the value. Entries outside the data or above
// the cap are skipped silently. The position stays wherever the handler leaves it, so a caller
// that reads on must seek again.
void Korvel::reportExifEntry(Korvel_abstract_datastream &stream, int tag, int type, uint32_t count,
                             bool littleEndian, int64_t valuePosition, uint64_t valueLength, int64_t base)
{
    if (!exifHandler_ || !stream.holds(valuePosition, valueLength) ||
        !korvel::withinBound(valueLength, {"EXIF value", korvel::kMaxMetadataBytes, "the metadata cap allows"}, nullptr))
        return;
    if (stream.seekTo(valuePosition, 0) != 0)
        return;
    // The handler takes an int count, so 3,000,000,000 is passed as 2,147,483,647.
    exifHandler_(exifContext_, tag, type, int(count > 0x7FFFFFFFu ? 0x7FFFFFFFu : count),
                 littleEndian ? 0x4949u : 0x4D4Du, &stream, base);
}

uint16_t *Korvel::allocateRawPlane(bool writesEverySample)
{
    const size_t width = imgdata.sizes.raw_width, height = imgdata.sizes.raw_height;
    // Given back first, so that take() can reuse the same memory when the pool keeps buffers.
    pool_->give(std::move(rawStorage_));
    if (width == 0 || height == 0)
        return nullptr;
    // A reused buffer still holds its earlier contents, so a decoder that leaves samples unwritten
    // must pass false to get zeros.
    if (!pool_->take(width * height * sizeof(uint16_t), !writesEverySample, rawStorage_))
        return nullptr;
    imgdata.sizes.raw_pitch = uint32_t(width * sizeof(uint16_t));
    imgdata.rawdata.raw_plane = reinterpret_cast<uint16_t *>(rawStorage_.data());
    return imgdata.rawdata.raw_plane;
}

void Korvel::setThumbnail(int format, std::vector<uint8_t> bytes)
{
    // The move comes first, since length and data must describe the stored vector. data stays
    // valid until the next setThumbnail() or recycle().
    thumbnailStorage_ = std::move(bytes);
    imgdata.thumbnail.format = format;
    imgdata.thumbnail.length = uint32_t(thumbnailStorage_.size());
    imgdata.thumbnail.data = thumbnailStorage_.data();
}

void Korvel::updateAverageBlack()
{
    const korvel_color_t &c = imgdata.color;
    // Adds the common level to the rounded mean of the first four cblack values: black 512 with
    // cblack 0, 1, 1, 1 gives 512 + (3 + 2) / 4 = 513.
    imgdata.color.average_black = c.black + (c.cblack[0] + c.cblack[1] + c.cblack[2] + c.cblack[3] + 2) / 4;
}

// The texts are string literals, so the caller must not free them.
const char *Korvel::strerror(int code)
{
    switch (code) {
    case KORVEL_SUCCESS: return "success";
    case KORVEL_ERROR_OPEN: return "cannot open or read the file";
    case KORVEL_ERROR_UNSUPPORTED: return "not a supported raw file";
    case KORVEL_ERROR_CORRUPT: return "damaged or truncated raw data";
    case KORVEL_ERROR_TOO_BIG: return "image sizes too large for the file";
    case KORVEL_ERROR_NO_FRAME: return "the selected frame does not exist";
    case KORVEL_ERROR_ORDER: return "no file is open";
    case KORVEL_ERROR_NO_MEMORY: return "out of memory";
    case KORVEL_ERROR_NOT_DECODED: return "this raw data variant is not decoded";
    case KORVEL_ERROR_NO_THUMBNAIL: return "the file has no thumbnail";
    default: return "unknown error";
    }
}
