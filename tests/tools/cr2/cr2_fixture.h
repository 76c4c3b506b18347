#pragma once
// Writes small but complete CR2 files (IFD0 preview, IFD1 thumbnail, IFD2 RGB, IFD3/IFD4 raw
// frames in Canon lossless JPEG, Exif and Canon maker note) from the public format notes.

#include <cstdint>
#include <string>
#include <vector>

struct Cr2FixtureOptions {
    int frames = 2;                 // 1, or 2 for Dual Pixel RAW (IFD4)
    int width = 1088, height = 560; // raw frame, margins included
    uint32_t seed = 1;
    std::string model = "EOS 5D Mark IV";
    int components = 2;             // lossless JPEG components, 2 or 4
    bool wideLayout = true;         // JPEG coded 2W wide and H/2 high, as the 5D Mark IV does
    bool sliceTag = true;           // 0xC640 with two equal slices (or sliceLayout when set)
    std::vector<int> sliceLayout;   // [N, w, last]
    int bits = 14;
    int orientation = 1;
    bool colorData = true;          // ColorData8 with per-channel black and white levels
    std::string writtenModel;       // the Model tags' name after "Canon " (empty: model)
    int64_t modelId = -1;           // maker-note ModelID: -1 the body's own (none when unknown), 0 none
    int cfaCode = 1;                // 0xC5E0: 1 RGGB, 2 BGGR, 3 GBRG, 4 GRBG; the samples follow it
    int specularWhite = 0;          // ColorData's specular white; 0: the largest code
    int highlight[2] = {0, 0};      // level of each frame's blown highlight; 0: the largest code
                                    // in frame 0, half of frame 0's light in frame 1
    bool ifd0Preview = true;        // false: IFD0 names no preview, IFD1's thumbnail is the only one
    int previewWidth = 320, previewHeight = 212; // IFD0's preview JPEG (a 5D Mark IV's is 6720 x 4480)
    uint32_t makerNoteSerial = 0;   // set: SerialNumber (0x000C) in the maker note, no Exif serial
    uint32_t serialFormat = 0x90000000u; // SerialNumberFormat (0x0015) beside it; 0: none
    std::string userComment;        // Exif UserComment text after "ASCII\0\0\0"; empty: 264 zeros
    std::string copyright;          // IFD0 Copyright, parts split by '\0'; empty: none
    bool gps = false;               // a GPS IFD with version, latitude and longitude
    // What tells one shot from another; empty: the facts' defaults, and no sub-seconds.
    std::string serial, dateTimeOriginal, subSecTimeOriginal;
};

// Everything the fixture was made from, for tests to compare with.
struct Cr2Fixture {
    std::vector<uint8_t> file;
    std::vector<std::vector<uint16_t>> frames; // row-major raw frames, width * height each
    int left = 0, top = 0, right = 0, bottom = 0; // SensorInfo borders (inclusive)
    int black[4] = {0, 0, 0, 0};                  // R, G1, G2, B
    int asShot[4] = {0, 0, 0, 0};                 // R, G1, G2, B
    int daylight[4] = {0, 0, 0, 0}, shade[4] = {0, 0, 0, 0};
    int normalWhite = 0, specularWhite = 0;
    std::string make = "Canon", fullModel, serial = "025021000123";
    std::string dateTime = "2026:12:15 04:31:21", dateTimeOriginal = "2026:12:14 10:20:30";
    int iso = 400;
    uint32_t previewOffset = 0, previewLength = 0;
    uint32_t thumbOffset = 0, thumbLength = 0;    // IFD1's JPEG
};

// Returns false with a message in error for options it cannot write.
bool makeCr2Fixture(const Cr2FixtureOptions &options, Cr2Fixture &fixture, std::string &error);
