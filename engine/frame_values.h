#pragma once

#include "engine/raw/exif_tag_store.h"

#include "dng_matrix.h"
#include "dng_orientation.h"

#include <QByteArray>
#include <QString>

// What both DNGs of one job share: worked out once, after frame 0 is opened.
struct FrameDngValues
{
    QString sourceName;
    quint32 options = 0;
    dng_orientation orientation;
    double baselineExposure = 0.0;
    QByteArray cameraKeyUtf8;
    dng_vector asShotNeutral;
    dng_matrix cameraCalibration;
    QByteArray preview;
    ExifTagStore tags;
};
