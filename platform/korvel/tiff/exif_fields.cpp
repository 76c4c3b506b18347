/*
 * Copies camera values out of two parsed TIFF directories into korvel_data_t. Make, model and
 * serial travel as plain strings instead: readIfd0Fields and readExifFields hand them back, and
 * setCameraNames takes all three to fill idata. A missing entry leaves its target as it was,
 * except for flip and iso_speed, which are written on every call. The Exif date overwrites the
 * IFD0 one, so IFD0 has to be read first.
 */
#include "tiff/exif_fields.h"

#include "korvel.h"

#include <cstdio>

namespace korvel {

namespace {

enum : uint16_t {
    kTagMake = 0x010F,
    kTagModel = 0x0110,
    kTagOrientation = 0x0112,
    kTagDateTime = 0x0132,
    kTagExposureTime = 0x829A,
    kTagFNumber = 0x829D,
    kTagIso = 0x8827,
    kTagRecommendedExposureIndex = 0x8832,
    kTagDateTimeOriginal = 0x9003,
    kTagFocalLength = 0x920A,
    kTagBodySerial = 0xA431,
};

void copyText(char (&out)[64], const std::string &text) { std::snprintf(out, sizeof out, "%s", text.c_str()); }

} // namespace

void readIfd0Fields(TiffReader &tiff, const TiffIfd &ifd0, korvel_data_t &d, std::string &make, std::string &model)
{
    if (const TiffEntry *e = ifd0.find(kTagMake))
        make = tiff.readText(*e, 64);
    if (const TiffEntry *e = ifd0.find(kTagModel))
        model = tiff.readText(*e, 128);
    uint32_t orientation = 1;
    if (const TiffEntry *e = ifd0.find(kTagOrientation))
        tiff.readUInt(*e, orientation);
    // Orientation 8 becomes flip 5; mirrored values, and an entry that is missing or unreadable
    // (orientation stays 1), give 0.
    d.sizes.flip = orientation == 3 ? 3 : orientation == 6 ? 6 : orientation == 8 ? 5 : 0;
    if (const TiffEntry *e = ifd0.find(kTagDateTime))
        std::snprintf(d.other.datetime_original, sizeof d.other.datetime_original, "%s", tiff.readText(*e, 20).c_str());
}

std::string readExifFields(TiffReader &tiff, const TiffIfd &exif, korvel_data_t &d)
{
    // Both stay 0 when unreadable. ISO 65535 with index 102400 gives 102400; without an index it
    // stays 65535.
    uint32_t iso = 0, rei = 0;
    if (const TiffEntry *e = exif.find(kTagIso))
        tiff.readUInt(*e, iso);
    if (const TiffEntry *e = exif.find(kTagRecommendedExposureIndex))
        tiff.readUInt(*e, rei);
    // The SHORT ISO saturates at 65535; the exposure index then holds the real value.
    d.other.iso_speed = float((iso == 0 || iso >= 65535) && rei ? rei : iso);
    // Shared by the three reads below: a successful read leaves exactly one value in it.
    std::vector<double> r;
    if (const TiffEntry *e = exif.find(kTagExposureTime); e && tiff.readRationals(*e, r, 1))
        d.other.shutter = float(r[0]);
    if (const TiffEntry *e = exif.find(kTagFNumber); e && tiff.readRationals(*e, r, 1))
        d.other.aperture = float(r[0]);
    if (const TiffEntry *e = exif.find(kTagFocalLength); e && tiff.readRationals(*e, r, 1))
        d.other.focal_length = float(r[0]);
    if (const TiffEntry *e = exif.find(kTagDateTimeOriginal))
        std::snprintf(d.other.datetime_original, sizeof d.other.datetime_original, "%s", tiff.readText(*e, 20).c_str());
    if (const TiffEntry *e = exif.find(kTagBodySerial))
        return tiff.readText(*e, 63);
    return std::string();
}

void setCameraNames(korvel_data_t &d, const std::string &make, const std::string &model, const std::string &serial)
{
    copyText(d.idata.make, make);
    std::string plain = model;
    // The space is part of the match, so "Canon EOS R5" loses six characters, while a model that
    // merely begins with the same letters stays whole.
    if (!make.empty() && plain.compare(0, make.size() + 1, make + " ") == 0)
        plain.erase(0, make.size() + 1);
    copyText(d.idata.model, plain);
    copyText(d.idata.serial, serial);
}

} // namespace korvel
