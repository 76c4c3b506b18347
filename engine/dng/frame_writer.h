#pragma once

#include "engine/raw_frame.h"

#include "dng_matrix.h"
#include "dng_orientation.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class dng_exif;
class dng_host;
class dng_image;
struct ExifTagStore;

// CFA colour (the raw library's COLOR index: 0 R, 1 G, 2 B, 3 second G) at each row/column parity
// of the raw frame, for the writer's CFAPattern and BlackLevel.
struct CfaColors
{
    uint8_t color[2][2] = {{0, 1}, {3, 2}};
};
CfaColors cfaColorsOf(const std::function<int(int, int)> &colorAt);

// The DNGPrivateData record that carries the source's maker note: "Adobe\0", "MakN", the count,
// "II", the note's position in the source file, the note, and a pad byte when the count is odd.
QByteArray makerNotePrivateData(const QByteArray &makerNote, int32_t makerNoteOffset);

// Writes one raw frame as a DNG 1.4 file at outputPath, replacing a file that is there only once
// the new one is complete. blackLevels is four values indexed by CFA colour, or null when the
// black level was subtracted. rawImage is lent: it is back in the pointer after a normal return and
// destroyed (the pointer empty) after a throw. exif is taken over: the pointer is empty once the
// file is being written. Every failure throws, as a rule a dng_exception.
void writeFrameDng(const QString &outputPath, const QString &sourceFileName, uint32_t options,
                   const int32_t *blackLevels, uint32_t whiteLevel, const dng_orientation &orientation,
                   double baselineExposure, const RawGeometry &geometry, const char *cameraKey,
                   const dng_vector &asShotNeutral, const dng_matrix &cameraCalibration,
                   const QByteArray &previewJpeg, const ExifTagStore &tags, std::unique_ptr<dng_image> &rawImage,
                   std::unique_ptr<dng_exif> &exif, dng_host &host, const CfaColors &cfa = CfaColors());
