#pragma once
// The camera values that Canon formats keep in standard TIFF/Exif directories (CR2's IFD0 and
// Exif IFD, CR3's CMT1 and CMT2 blocks).

#include "tiff/tiff_ifd.h"

#include <string>

struct korvel_data_t;

namespace korvel {

// IFD0: Make and Model as stored, flip from Orientation, DateTime as the capture date until the
// Exif directory gives DateTimeOriginal.
void readIfd0Fields(TiffReader &tiff, const TiffIfd &ifd0, korvel_data_t &data, std::string &make, std::string &model);

// Exif: ISO, exposure time, f-number, focal length, DateTimeOriginal; returns the body serial.
std::string readExifFields(TiffReader &tiff, const TiffIfd &exif, korvel_data_t &data);

// Fills make, model without the make's prefix ("Canon EOS R5" -> "EOS R5") and serial.
void setCameraNames(korvel_data_t &data, const std::string &make, const std::string &model, const std::string &serial);

} // namespace korvel
