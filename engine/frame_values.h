#pragma once

#include "engine/raw/exif_tag_store.h"
#include "engine/raw_frame.h"

#include "dng_matrix.h"
#include "dng_orientation.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class dng_file_stream;
class dng_write_run;

// CFA colour (the raw library's COLOR index: 0 R, 1 G, 2 B, 3 second G) at each row/column parity
// of the raw frame, for the writer's CFAPattern and BlackLevel.
struct CfaColors
{
    uint8_t color[2][2] = {{0, 1}, {3, 2}};
};

// What becomes of a pair's complete DNG, decided under its folder's lock: it is named, kept
// unnamed to be named with its pair's DNG #2, or dropped.
enum class PairNaming { name, hold, drop };

// Everything one DNG is written from. The job's values (source name, options, orientation,
// camera key, neutral, calibration, preview, tag store) are worked out once, after frame 0 is
// opened, and serve both DNGs; the rest belongs to the frame being written.
struct FrameDngValues
{
    QString outputPath;
    // Whether a file at the output path when the DNG is complete is replaced. Without it a taken
    // name is never replaced: nameTaken gives the next path to try, or an empty one (or none is
    // set) and the DNG is not written.
    bool replaceExisting = true;
    std::function<QString(const QString &taken)> nameTaken;
    // Set for a pair's DNGs, which are named under the lock our writers take on their folder:
    // called under that lock just before the naming, it says what becomes of the file.
    std::function<PairNaming()> pairNaming;
    // A pair's DNG #1 kept complete and unnamed for this DNG #2: given the name namedAfterPath
    // right after this DNG is named, under the same lock.
    dng_file_stream *namedAfter = nullptr;
    QString namedAfterPath;
    // Called when namedAfter could not be named and the file this DNG had replaced could not be
    // put back (as a rule, its file system cannot keep it aside meanwhile), with the path where
    // that file lies whole all the same; empty when it is gone.
    std::function<void(const QString &keptAt)> replacedLost;
    // The run the DNG is written in, which cleans each folder once; none: its stream cleans its
    // folder itself.
    dng_write_run *writeRun = nullptr;
    QString sourceName;
    quint32 options = 0;
    // Indexed by CFA colour; none when the black level was subtracted from the samples.
    std::optional<std::array<int32_t, 4>> blackLevels;
    uint32_t whiteLevel = 1;
    dng_orientation orientation;
    double baselineExposure = 0.0;
    RawGeometry geometry;
    QByteArray cameraKeyUtf8;
    dng_vector asShotNeutral;
    dng_matrix cameraCalibration;
    QByteArray preview;
    ExifTagStore tags;
    CfaColors cfa;
};
