#pragma once
// Canon maker-note values shared by the Canon formats: model ID, serial number, SensorInfo
// geometry and the ColorData white balance and levels.

#include "tiff/tiff_ifd.h"

#include <cstdint>
#include <string>

struct korvel_data_t;

namespace korvel {

struct CanonSensorInfo {
    bool present = false;
    uint16_t width = 0, height = 0;                          // words 1, 2
    uint16_t left = 0, top = 0, right = 0, bottom = 0;       // words 5 to 8, inclusive borders
};

struct CanonColorData {
    bool present = false;
    bool haveAsShot = false, haveBlack = false, haveWhite = false;
    int32_t asShot[4] = {0, 0, 0, 0};       // R, G1, G2, B
    int32_t daylight[4] = {0, 0, 0, 0};
    int32_t shade[4] = {0, 0, 0, 0};
    int32_t black[4] = {0, 0, 0, 0};        // R, G1, G2, B
    int32_t normalWhite = 0, specularWhite = 0;
};

struct CanonMakerNote {
    uint32_t modelId = 0; // ModelID (0x0010), 0 when absent
    std::string serial;   // from SerialNumber/SerialNumberFormat, empty when absent
    CanonSensorInfo sensor;
    CanonColorData color;
};

// Parses the maker-note directory at an absolute position (value offsets relative to base).
bool parseCanonMakerNote(TiffReader &tiff, int64_t position, CanonMakerNote &note);

// Picks the ColorData fields by the entry's count and version word.
CanonColorData decodeCanonColorData(const std::vector<uint32_t> &words);

// Applies SensorInfo to the sizes (margins, visible area, first inset crop); false when it
// does not fit the raw size, in which case the sizes are left as they were.
bool applyCanonSensorInfo(const CanonSensorInfo &sensor, korvel_data_t &data);

// Applies ColorData: as-shot multipliers, daylight (1) and shade (11) presets, per-colour black
// levels and white levels, mapping RGGB onto the colour indices of data.idata.cfa.
void applyCanonColorData(const CanonColorData &color, korvel_data_t &data);

} // namespace korvel
