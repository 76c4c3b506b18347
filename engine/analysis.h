#pragma once

#include "engine/raw/exif_tag_store.h"

#include <QDateTime>
#include <QString>

// The kind of a stored value (ExifNone when the tag is not stored), looked up unchanged.
int exifValueKind(const ExifTagStore &store, quint32 tag);

// The first value of a stored tag as text; "" when not stored, "--" for bytes and
// unlisted types.
QString exifValueText(const ExifTagStore &store, quint32 tag);

// The capture date of DateTimeOriginal, DateTimeDigitized or DateTime, the first of them with
// at least 10 characters; time value 0 when none has them.
QDateTime captureDate(const ExifTagStore &store);
