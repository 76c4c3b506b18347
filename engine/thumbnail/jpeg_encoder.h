#pragma once

#include "engine/hevc_image.h"

#include <QByteArray>

// Compresses the first `height` rows of an 8-bit RGB picture into a baseline JPEG of
// quality 90. Empty when the picture is not 8-bit RGB, its buffer is too short, or libjpeg fails.
QByteArray encodeJpeg(const HevcImage &image);
