#pragma once

#include <QByteArray>

#include <cstdint>

class HevcDecoder;
class PqToSrgbTransform;

// Thumbnail format codes as the raw reader reports them.
enum ThumbnailFormat : int {
    ThumbnailJpeg = 1,
    ThumbnailHevc = 6,
};

// The preview JPEG of a raw file's thumbnail: a JPEG thumbnail unchanged; an HEVC one
// decoded with the worker's decoder, its bottom 8 rows dropped, converted from Rec. 2100 PQ
// to sRGB with the worker's transform (made on first need) and compressed. Empty when the
// thumbnail yields no preview.
QByteArray makePreviewJpeg(int format, const uint8_t *data, uint32_t length, HevcDecoder &decoder,
                           PqToSrgbTransform &transform);
