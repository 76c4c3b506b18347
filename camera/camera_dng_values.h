#pragma once

#include "camera/camera_raw_values.h"
#include "dng_matrix.h"

#include <QString>
#include <cstdint>

// Base-2 logarithm in single precision for x > 0; 0 otherwise (NaN included).
float log2Positive(float x);

// DNG BaselineExposure in stops: log2(white - black) - 13.66 plus the model's ISO exposure offset.
// 0 when there is no offset, the black level is not in 1..4095 or the white level not in 4097..65535.
double baselineExposure(const CameraRawValues &raw, const QString &cameraKey);

// Per-unit camera calibration: 3 x 3, diagonal; the model's reference white-balance multipliers over
// the camera's own ratios for the model's preset. All zero when it cannot be worked out.
dng_matrix cameraCalibration(const CameraRawValues &raw, const QString &cameraKey);

// As-shot neutral (red, green, blue): the reciprocals of the capture multipliers relative to green.
// All zero when a multiplier is not a finite number above 0.01.
dng_vector asShotNeutral(const CameraRawValues &raw);

// The DNG Orientation tag values the raw flip codes map to.
enum class CameraOrientation : uint32_t {
    Normal = 1,
    Rotate180 = 3,
    Rotate90CW = 6,
    Rotate90CCW = 8,
};

// Flip 3 is turned 180 degrees, 5 a quarter turn counter-clockwise, 6 clockwise; anything else normal.
CameraOrientation orientationFromFlip(const CameraRawValues &raw);
