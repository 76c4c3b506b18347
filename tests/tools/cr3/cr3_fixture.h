#pragma once

// Writes small but complete CR3 files: ISO BMFF container with the Canon metadata boxes
// (CNCV, CCTP, CTBO, CMT1-CMT4, THMB), a JPEG track, a small raw track, the main raw track,
// CTMD timed metadata and, for Dual Pixel RAW, the dual-pixel raw track. Built from the format
// notes alone; shares no code with the reader.

#include <cstdint>
#include <string>
#include <vector>

namespace fixture::cr3 {

enum class Thumbnail { Jpeg, Hevc };
enum class ColorDataPlace { MakerNote, TimedMetadata };

struct Options
{
    int frames = 2;              // 1, or 2 for Dual Pixel RAW
    uint32_t width = 1152;       // raw frame, masked margins included; even, 64 to 16384
    uint32_t height = 592;       // even, 32 to 16384
    uint32_t seed = 1;
    std::string model = "EOS R5";
    Thumbnail thumbnail = Thumbnail::Jpeg;
    std::string hevcBoxStream;   // file with the HEVC box stream (default: tests/data/hevc)
    ColorDataPlace colorData = ColorDataPlace::MakerNote;
    bool v2Records = false;      // CNCV _002 and 0xFF11.. CRX records (one tile)
    int cmp1WaveletLevels = 0;   // 3 marks the raw tracks as C-RAW (the data stays lossless)
    std::string writtenModel;    // the Model tags' name after "Canon " (empty: model)
    int64_t modelId = -1;        // maker-note ModelID: -1 the body's own (none when unknown), 0 none
    uint8_t cfaLayout = 0;       // CMP1 CFA nibble: 0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR; the samples follow it
    bool iad1 = true;            // false: CDI1 holds no IAD1, the active area is only in SensorInfo
    std::vector<uint32_t> cropRect;  // main IAD1 crop, inclusive left, top, right, bottom; empty:
                                     // the active area inset by cropInset
    bool sampleSizeTable = false;    // stsz with sample size 0 and a table of one entry
    bool chunkOffsets32 = false;     // stco (32-bit) in place of co64
    bool ctmdLeadingPart = false;    // the CTMD colour record holds another part before the maker note
    uint32_t makerNoteSerial = 0;    // set: SerialNumber (0x000C) in CMT3, no Exif serial in CMT2
    uint32_t serialFormat = 0x90000000u;  // SerialNumberFormat (0x0015) beside it; 0: none
    std::string copyright = "Test Copyright";  // CMT1 Copyright, parts split by '\0'
};

// The values the fixture stores, for tests to compare with.
struct Facts
{
    std::string make = "Canon";
    std::string model;             // as written, without "Canon "
    std::string serial = "025021000417";
    std::string dateTimeOriginal = "2024:06:15 10:21:33";
    std::string dateTime = "2024:06:15 10:21:34";
    uint16_t iso = 400;
    uint16_t orientation = 6;      // rotate 90 CW
    uint32_t activeLeft = 96, activeTop = 48;
    uint32_t cropInset = 16;       // crop rectangle inside the active area on every side
    int32_t black[4] = {2047, 2048, 2048, 2049};  // R, G1, G2, B
    int32_t normalWhite = 15800;
    int32_t specularWhite = 16383;
    uint16_t wbAsShot[4] = {2066, 1024, 1024, 1577};
    uint16_t wbDaylight[4] = {2110, 1024, 1024, 1544};
    uint16_t wbShade[4] = {2418, 1024, 1024, 1309};
    int bits = 14;
};

struct Result
{
    Facts facts;
    std::vector<uint16_t> frames[2];  // the coded raw frames, row-major width x height
    std::vector<uint8_t> thumbnail;   // JPEG bytes, or the HEVC box stream
    std::vector<uint8_t> file;
    struct Span
    {
        uint64_t offset = 0, size = 0;
    };
    Span mainSample, dualSample;      // where the raw tracks' samples lie in the file
};

// Builds the file in memory. Throws std::invalid_argument for unusable options.
Result build(const Options &options);

// Parses `rawfixture cr3` arguments after the output path; false with a message on bad input.
bool parseArguments(const std::vector<std::string> &args, Options &options, std::string &error);

} // namespace fixture::cr3
