#pragma once

// The box structure of a CR3 file: Canon metadata boxes and the tracks with their samples.

#include "bmff/bmff_box.h"
#include "crx/crx_header.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvel::cr3 {

// Largest box payload read into memory while parsing (sample entries, tables, THMB header).
constexpr uint64_t kMaxMetadataBox = 1u << 20;

struct Block
{
    uint64_t position = 0;  // absolute position of the payload
    uint32_t length = 0;
};

struct Rect
{
    uint16_t left = 0, top = 0, right = 0, bottom = 0;  // inclusive
};

enum class TrackKind { Other, Jpeg, Hevc, Crx, TimedMetadata };

struct Track
{
    uint32_t ordinal = 0;  // 1 for the first trak
    TrackKind kind = TrackKind::Other;
    uint16_t width = 0, height = 0;  // CRAW sample entry
    crx::ImageHeader crx;
    bool haveArea = false;
    Rect crop, active;
    uint64_t sampleOffset = 0;
    uint64_t sampleSize = 0;
    bool haveSample = false;
};

struct TrackTableEntry
{
    uint32_t dualPixel = 0;
    uint32_t trackIndex = 0;
};

struct Thumbnail
{
    bool present = false;
    uint8_t version = 0;  // 0 JPEG, 1 HEVC box stream
    uint16_t width = 0, height = 0;
    Block data;
};

struct Container
{
    std::string codecVersion;  // CNCV
    Block cmt[4];              // CMT1 .. CMT4 payloads: complete TIFF streams
    Thumbnail thumbnail;
    std::vector<TrackTableEntry> trackTable;  // CCTP
    std::vector<Track> tracks;

    // The main raw track: the largest CRX track the track table does not mark dual-pixel.
    const Track *mainRaw() const;
    // The dual-pixel track: marked in the track table and of the main track's size.
    const Track *dualPixelRaw() const;
    const Track *timedMetadata() const;
};

enum class ParseResult { Ok, NotCr3, Corrupt };

// Corrupt says why in `why`, when given.
ParseResult parseContainer(ByteSource &src, Container &out, Refusal *why = nullptr);

} // namespace korvel::cr3
