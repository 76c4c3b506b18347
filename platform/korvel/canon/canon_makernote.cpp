/*
 * Reads a Canon maker-note directory into plain structs, then copies those into the decoder's
 * data. parseCanonMakerNote picks the entries out and hands the ColorData words to
 * decodeCanonColorData, which finds the field positions from the word count and the version. The
 * two apply functions are separate steps that test the present and have flags before writing the
 * values those flags cover. applyCanonSensorInfo compares against raw_width and raw_height, so
 * these must be set before it runs.
 */
#include "canon/canon_makernote.h"

#include "korvel.h"

#include <algorithm>
#include <cstdio>

namespace korvel {

namespace {

constexpr uint16_t kTagSerialNumber = 0x000C;
constexpr uint16_t kTagModelId = 0x0010;
constexpr uint16_t kTagSerialNumberFormat = 0x0015;
constexpr uint16_t kTagSensorInfo = 0x00E0;
constexpr uint16_t kTagColorData = 0x4001;

// Word positions in one ColorData layout; -1 where the layout has no such entry.
struct ColorDataLayout {
    int asShot, daylight, shade, black, normalWhite, specularWhite;
};

// The word count picks the family, and the version decides only where layouts share counts: 1312
// words have black at 728 for version 11 and at 504 otherwise. An unknown count returns false with
// `layout` unset, so the caller must not read it then.
bool layoutFor(size_t count, int version, ColorDataLayout &layout)
{
    switch (count) {
    case 582: layout = {25, 35, 40, -1, -1, -1}; return true;                  // ColorData1
    case 653: layout = {34, 39, 44, -1, -1, -1}; return true;                  // ColorData2
    case 796: layout = {63, 78, 83, 196, -1, -1}; return true;                 // ColorData3
    case 692: case 674: case 702: case 1227: case 1250: case 1251:
    case 1337: case 1338: case 1346:                                           // ColorData4
        // A version not listed here still yields white balance; the -1 positions then make black
        // and white levels count as absent.
        if (version == 4 || version == 5)
            layout = {63, 83, 88, 692, 696, 697};
        else if (version == 6 || version == 7)
            layout = {63, 83, 88, 715, 719, 720};
        else if (version == 9)
            layout = {63, 83, 88, 719, 723, 724};
        else
            layout = {63, 83, 88, -1, -1, -1};
        return true;
    case 1273: case 1275: layout = {63, 103, 108, 479, 483, 484}; return true; // ColorData6
    case 1312: case 1313: case 1316: case 1506:                                // ColorData7
        if (version == 11)
            layout = {63, 128, 133, 728, 732, 733};
        else
            layout = {63, 128, 133, 504, 508, 509};
        return true;
    case 1560: case 1592: case 1353: case 1602:                                // ColorData8
        if (version == 14)
            layout = {63, 133, 138, 556, 560, 561};
        else
            layout = {63, 133, 138, 778, 782, 783};
        return true;
    case 1816: case 1820: case 1824: layout = {71, 136, 141, 329, 796, 797}; return true;   // ColorData9
    case 2024: case 3656: layout = {85, 150, 155, 343, 810, 811}; return true;               // ColorData10
    case 3973: case 3778: layout = {105, 205, 210, 363, 640, 641}; return true;              // ColorData11
    default:
        return false;
    }
}

// A position of -1, or one whose four words do not fit, returns false and leaves `out` alone. For
// example, 692 words with version 4 put black at 692, and 696 is past the end, so no black is
// reported. The mask gives values of 0 to 65535 whatever the upper half of a word holds.
bool takeFour(const std::vector<uint32_t> &words, int at, int32_t out[4])
{
    if (at < 0 || size_t(at) + 4 > words.size())
        return false;
    for (int i = 0; i < 4; ++i)
        out[i] = int32_t(words[size_t(at + i)] & 0xFFFF);
    return true;
}

bool takeOne(const std::vector<uint32_t> &words, int at, int32_t &out)
{
    if (at < 0 || size_t(at) >= words.size())
        return false;
    out = int32_t(words[size_t(at)] & 0xFFFF);
    return true;
}

// Colour index (0 R, 1 G, 2 B, 3 second G) of each RGGB entry.
constexpr int kRggbIndex[4] = {0, 1, 3, 2};

} // namespace

CanonColorData decodeCanonColorData(const std::vector<uint32_t> &words)
{
    CanonColorData color;
    if (words.empty())
        return color;
    // The version is a signed 16-bit word: 0xFFFD reads as -3, which falls to the else branches of
    // the layouts.
    const int version = int16_t(uint16_t(words[0]));
    ColorDataLayout layout;
    if (!layoutFor(words.size(), version, layout))
        return color;
    color.present = true;
    color.haveAsShot = takeFour(words, layout.asShot, color.asShot);
    takeFour(words, layout.daylight, color.daylight);
    takeFour(words, layout.shade, color.shade);
    color.haveBlack = takeFour(words, layout.black, color.black);
    // White counts as present only when both levels could be taken.
    color.haveWhite = takeOne(words, layout.normalWhite, color.normalWhite) &&
        takeOne(words, layout.specularWhite, color.specularWhite);
    return color;
}

// False means the directory itself could not be read. A missing or unfit entry is no failure: its
// field in `note` keeps the value it came in with.
bool parseCanonMakerNote(TiffReader &tiff, int64_t position, CanonMakerNote &note)
{
    TiffIfd ifd;
    if (!tiff.readIfdAt(position, ifd))
        return false;
    if (const TiffEntry *e = ifd.find(kTagModelId); e && e->type == 4 && e->count == 1)
        tiff.readUInt(*e, note.modelId);
    uint32_t serial = 0, serialFormat = 0;
    bool haveSerial = false;
    if (const TiffEntry *e = ifd.find(kTagSerialNumber))
        haveSerial = tiff.readUInt(*e, serial);
    if (const TiffEntry *e = ifd.find(kTagSerialNumberFormat))
        tiff.readUInt(*e, serialFormat);
    if (haveSerial) {
        char text[24];
        // This format packs two numbers: 0x12345678 prints as "1234" and 0x5678 = 22136, so
        // "123422136". Otherwise, also when the format entry is absent, the same value prints as
        // "0305419896".
        if (serialFormat == 0x90000000u)
            std::snprintf(text, sizeof text, "%04X%05u", serial >> 16, serial & 0xFFFF);
        else
            std::snprintf(text, sizeof text, "%010u", serial);
        note.serial = text;
    }
    std::vector<uint32_t> words;
    // Word 8 is the last one used below, hence at least 9.
    if (const TiffEntry *e = ifd.find(kTagSensorInfo); e && tiff.readUInts(*e, words, 64) && words.size() >= 9) {
        note.sensor.present = true;
        note.sensor.width = uint16_t(words[1]);
        note.sensor.height = uint16_t(words[2]);
        note.sensor.left = uint16_t(words[5]);
        note.sensor.top = uint16_t(words[6]);
        note.sensor.right = uint16_t(words[7]);
        note.sensor.bottom = uint16_t(words[8]);
    }
    // Types 3 and 8 are TIFF's unsigned and signed 16-bit integers. The layout is chosen by the
    // number of words read.
    if (const TiffEntry *e = ifd.find(kTagColorData); e && (e->type == 3 || e->type == 8) && tiff.readUInts(*e, words, 8192))
        note.color = decodeCanonColorData(words);
    return true;
}

bool applyCanonSensorInfo(const CanonSensorInfo &s, korvel_data_t &data)
{
    korvel_sizes_t &sizes = data.sizes;
    // The borders are inclusive, so right and bottom must lie strictly below the raw size. Testing
    // everything before the first write is what leaves the sizes whole on failure.
    if (!s.present || s.left > s.right || s.top > s.bottom || s.right >= sizes.raw_width || s.bottom >= sizes.raw_height)
        return false;
    sizes.left_margin = s.left;
    sizes.top_margin = s.top;
    // Both border columns count: left 144 and right 8335 give 8192.
    sizes.width = uint16_t(s.right - s.left + 1);
    sizes.height = uint16_t(s.bottom - s.top + 1);
    sizes.raw_inset_crops[0] = {sizes.left_margin, sizes.top_margin, sizes.width, sizes.height};
    return true;
}

void applyCanonColorData(const CanonColorData &color, korvel_data_t &data)
{
    if (!color.present)
        return;
    // The file order R, G1, G2, B becomes R, G1, B, G2: {2000, 1024, 1025, 1600} turns into {2000,
    // 1024, 1600, 1025}.
    auto toIndexed = [](const int32_t rggb[4], int32_t out[4]) {
        for (int i = 0; i < 4; ++i)
            out[kRggbIndex[i]] = rggb[i];
    };
    if (color.haveAsShot) {
        int32_t indexed[4];
        toIndexed(color.asShot, indexed);
        for (int i = 0; i < 4; ++i)
            data.color.wb_multipliers[i] = float(indexed[i]);
    }
    // These two need no flag: in each layout both entries lie well inside the word count.
    toIndexed(color.daylight, data.color.wb_presets[1]);
    toIndexed(color.shade, data.color.wb_presets[11]);
    if (color.haveBlack) {
        int32_t indexed[4];
        toIndexed(color.black, indexed);
        // The smallest level becomes the common black and the rest stays per colour, never
        // negative: {512, 513, 512, 514} gives 512 and {0, 1, 0, 2}.
        const int32_t common = *std::min_element(indexed, indexed + 4);
        data.color.black = common;
        for (int i = 0; i < 4; ++i)
            data.color.cblack[i] = indexed[i] - common;
    }
    // A specular white of 0 is taken as no level, and the white fields stay as they were.
    if (color.haveWhite && color.specularWhite > 0) {
        data.color.normal_white = color.normalWhite;
        data.color.specular_white = color.specularWhite;
    }
}

} // namespace korvel
