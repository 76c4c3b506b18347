#pragma once

#include "engine/dng/frame_writer.h"
#include "engine/frame_values.h"
#include "engine/raw/korvel_exif.h"

#include <QString>
#include <string>

// The values of one plain frame DNG (options 1, camera black and white levels, no colour
// adjustment) as a test writes it straight from an opened reader.
inline FrameDngValues plainFrameValues(const Korvel_EXIF &reader, const QString &outputPath, const char *sourceName,
                                       const std::string &cameraKey, const RawGeometry &geometry)
{
    std::array<int32_t, 4> blacks;
    for (int c = 0; c < 4; ++c)
        blacks[size_t(c)] = reader.imgdata.color.cblack[c] + reader.imgdata.color.black;
    FrameDngValues dng;
    dng.outputPath = outputPath;
    dng.sourceName = QString::fromUtf8(sourceName);
    dng.options = 1;
    dng.blackLevels = blacks;
    dng.whiteLevel = uint32_t(reader.imgdata.color.specular_white);
    dng.orientation = dng_orientation::Normal();
    dng.geometry = geometry;
    dng.cameraKeyUtf8 = QByteArray::fromStdString(cameraKey);
    dng.asShotNeutral = dng_vector(4);
    dng.cameraCalibration = dng_matrix(3, 3);
    dng.tags = reader.exifStore;
    dng.cfa = cfaColorsOf([&reader](int r, int c) { return reader.COLOR(r, c); });
    return dng;
}
