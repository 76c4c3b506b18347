#pragma once
// Korvel: our camera-raw reader. One object reads one file at a time:
//   recycle() -> open_file() -> unpack() / unpack_thumb() -> read imgdata -> recycle() ...
// Format decoders (CR2, CR3, ...) implement KorvelFormatDecoder and are listed in
// format_registry.cpp; open_file tries them in turn.

#include "io/buffer_pool.h"
#include "io/datastream.h"
#include "io/large_buffer.h"
#include "io/refusal.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class KorvelFormatDecoder;

// Result codes: 0 is success, every failure is negative.
enum KorvelResult {
    KORVEL_SUCCESS = 0,
    KORVEL_ERROR_OPEN = -1,           // the file cannot be opened or read
    KORVEL_ERROR_UNSUPPORTED = -2,    // not a raw format we know
    KORVEL_ERROR_CORRUPT = -3,        // structure or data damaged or truncated
    KORVEL_ERROR_TOO_BIG = -4,        // sizes beyond what we accept or the file can hold
    KORVEL_ERROR_NO_FRAME = -5,       // the selected frame does not exist
    KORVEL_ERROR_ORDER = -6,          // call out of order (e.g. unpack without an open file)
    KORVEL_ERROR_NO_MEMORY = -7,
    KORVEL_ERROR_NOT_DECODED = -8,    // a codec variant or mode we identify but do not decode
    KORVEL_ERROR_NO_THUMBNAIL = -9,
};

constexpr unsigned KORVEL_VERSION = 0x23000001u;
// Largest raw width or height accepted.
constexpr unsigned KORVEL_MAX_DIMENSION = 65535u;
// Largest raw frame accepted in samples: above every sensor made, and a bound on the plane.
constexpr uint64_t KORVEL_MAX_FRAME_SAMPLES = uint64_t(1) << 27;
// The largest raw frame of the bodies we read Dual Pixel RAW from (the EOS R5 Mark II's, margins
// included). open_file reports any frame up to the bounds above; unpack refuses one wider or
// higher than this before it reads any of the frame's data.
constexpr unsigned KORVEL_LARGEST_BODY_WIDTH = 8480u;
constexpr unsigned KORVEL_LARGEST_BODY_HEIGHT = 5650u;
// Number of white-balance presets, indexed by the EXIF LightSource number (1 daylight, 11 shade...).
constexpr int KORVEL_WB_PRESETS = 256;

enum KorvelThumbnailFormat {
    KORVEL_THUMB_NONE = 0,
    KORVEL_THUMB_JPEG = 1,       // a complete JPEG stream
    KORVEL_THUMB_HEVC_BOXES = 6, // hvcC / colr / IMGD box stream
};

// Handler called for every EXIF/TIFF entry walked while a file opens (see set_exifparser_handler).
typedef void (*korvel_exif_parser_callback)(void *context, int tag, int type, int count,
                                            unsigned int byteOrder, void *stream, int64_t base);

struct korvel_decoder_info_t {
    const char *decoder_name;   // e.g. "lossless_jpeg_load_raw()"
    const char *format_name;    // e.g. "CR2"
};

struct korvel_identity_t {
    char make[64];          // "Canon"
    char model[64];         // without the make: "EOS 5D Mark IV"
    char serial[64];        // body serial, may be empty
    int frame_count;        // raw frames in the file (2 for Dual Pixel RAW)
    uint8_t cfa[2][2];      // colour index (0 R, 1 G, 2 B, 3 second G) at raw row/col parity
    int bits;               // sample precision of the raw data
};

struct korvel_inset_crop_t {
    uint16_t left, top, width, height;
};

struct korvel_sizes_t {
    uint16_t raw_width, raw_height;     // whole raw frame, margins included
    uint16_t top_margin, left_margin;   // rows/columns before the visible area
    uint16_t width, height;             // visible area
    korvel_inset_crop_t raw_inset_crops[2];
    uint32_t raw_pitch;                 // bytes per row of raw_plane
    int flip;                           // 0 none, 3 180 degrees, 5 90 CCW, 6 90 CW
};

struct korvel_color_t {
    int32_t cblack[4];          // per colour index, added to black
    int32_t black;              // common black level
    int32_t average_black;      // mean of the four per-colour levels
    int32_t specular_white;     // the camera's specular white level
    int32_t normal_white;       // the camera's normal white level (0 when unknown)
    int32_t maximum;            // largest value the format can code
    float wb_multipliers[4];    // as-shot gains: R, G, B, second G
    int32_t wb_presets[KORVEL_WB_PRESETS][4]; // preset gains: R, G, B, second G
};

struct korvel_other_t {
    float iso_speed;
    float shutter;              // seconds
    float aperture;             // f-number
    float focal_length;         // mm
    char datetime_original[20]; // "YYYY:MM:DD HH:MM:SS"
};

struct korvel_thumbnail_t {
    int format;                 // KorvelThumbnailFormat, set by unpack_thumb
    uint32_t length;            // bytes in data, 0 when none was loaded
    const uint8_t *data;        // owned by the library until recycle
    uint16_t width, height;     // when the file states them, else 0
};

// Where a format decoder found the thumbnail; unpack_thumb loads it from there.
struct korvel_thumbnail_source_t {
    int format;
    int64_t position;
    uint32_t length;
};

struct korvel_tiff_block_t {
    uint64_t position;          // absolute file position, 0 = none
    uint32_t length;            // bytes (at most korvel::kMaxMetadataBytes), 0 = none
};

struct korvel_params_t {
    int frame_selector;         // 0 first frame, 1 second; set before open_file, kept by recycle
    unsigned decode_threads;    // threads unpack may use (0: one per processor), kept by recycle
};

struct korvel_rawdata_t {
    uint16_t *raw_plane;        // raw_height rows of raw_pitch bytes, valid from unpack to recycle
};

struct korvel_data_t {
    korvel_identity_t idata;
    korvel_sizes_t sizes;
    korvel_color_t color;
    korvel_other_t other;
    korvel_thumbnail_t thumbnail;
    korvel_thumbnail_source_t thumbnail_source;
    korvel_tiff_block_t tiff_blocks[2];  // CR3: [0] EXIF block, [1] IFD0 block; 0 for CR2
    korvel_params_t params;
    korvel_rawdata_t rawdata;
    Korvel_abstract_datastream *input;   // the open file's stream, null when none is open
};

class Korvel {
public:
    explicit Korvel(unsigned int options = 0, unsigned int version = KORVEL_VERSION);
    virtual ~Korvel();
    Korvel(const Korvel &) = delete;
    Korvel &operator=(const Korvel &) = delete;

    // Opens and identifies a file under the current frame selector; 0 on success.
    int open_file(const wchar_t *path);
    int open_file(const char *utf8Path);
    // Opens the file open at descriptor, read through a duplicate (the caller keeps its own):
    // every read goes to that file, whatever is at its path by then.
    int open_descriptor(int descriptor);
    // Opens a block of memory that must outlive the open file.
    int open_buffer(const void *data, size_t size);
    int open_datastream(std::unique_ptr<Korvel_abstract_datastream> stream);

    // Decodes the selected frame into imgdata.rawdata.raw_plane; 0 on success. A frame larger
    // than the largest body's is refused (KORVEL_ERROR_TOO_BIG) before anything is read.
    int unpack();
    // Loads the thumbnail into imgdata.thumbnail; 0 on success (length stays 0 otherwise).
    int unpack_thumb();
    // Drops the open file and its data; keeps the frame selector, the EXIF handler and the pool.
    void recycle();
    // The pool that the raw plane and the coded frame are taken from and given back to at
    // recycle; by default one of the reader's own that keeps nothing.
    void setBufferPool(std::shared_ptr<korvel::BufferPool> pool);

    // CFA colour index (0 to 3) at a raw-frame row and column.
    int COLOR(int row, int col) const;
    int get_decoder_info(korvel_decoder_info_t *info) const;
    // The handler is called synchronously, during open_file, once for each EXIF/TIFF entry
    // walked, with the stream at the entry's value. The tag carries its group above bit 19.
    void set_exifparser_handler(korvel_exif_parser_callback handler, void *context);

    static const char *strerror(int code);
    // Why the last open, unpack or unpack_thumb failed: the check that refused the file, with
    // the numbers that did not fit. Empty after a success.
    const char *refusal_reason() const { return refusal_.reason().c_str(); }

    korvel_data_t imgdata;

    // --- for format decoders ---
    Korvel_abstract_datastream *stream() const { return stream_.get(); }
    // Where decoders and the codecs they call record why they refuse.
    korvel::Refusal &refusal() { return refusal_; }
    // Calls the EXIF handler for one entry whose value starts at valuePosition; entries whose
    // value runs past the end of the data or above korvel::kMaxMetadataBytes are not reported.
    void reportExifEntry(int tag, int type, uint32_t count, bool littleEndian, int64_t valuePosition,
                         uint64_t valueLength, int64_t base);
    // The same for an entry read through another stream, e.g. an embedded TIFF block seen on its
    // own so that positions count from the block's first byte.
    void reportExifEntry(Korvel_abstract_datastream &stream, int tag, int type, uint32_t count,
                         bool littleEndian, int64_t valuePosition, uint64_t valueLength, int64_t base);
    // Allocates the raw plane for the current raw size, all zero unless the decoder says it
    // writes every sample; null when it cannot be had.
    uint16_t *allocateRawPlane(bool writesEverySample = false);
    // A buffer for coded data from the pool (see BufferPool::take), given back with giveBuffer.
    bool takeBuffer(size_t bytes, korvel::LargeBuffer &out) { return pool_->take(bytes, false, out); }
    void giveBuffer(korvel::LargeBuffer buffer) { pool_->give(std::move(buffer)); }
    // Keeps bytes owned by the library until recycle and makes them the thumbnail.
    void setThumbnail(int format, std::vector<uint8_t> bytes);
    // Fills average_black from cblack and black.
    void updateAverageBlack();

private:
    void clearData();
    int openFileStream(std::unique_ptr<Korvel_file_datastream> stream);

    unsigned options_;
    unsigned version_;
    korvel_exif_parser_callback exifHandler_ = nullptr;
    void *exifContext_ = nullptr;
    std::unique_ptr<Korvel_abstract_datastream> stream_;
    std::unique_ptr<KorvelFormatDecoder> decoder_;
    std::shared_ptr<korvel::BufferPool> pool_;
    korvel::LargeBuffer rawStorage_;
    std::vector<uint8_t> thumbnailStorage_;
    bool unpacked_ = false;
    korvel::Refusal refusal_;
};
