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

// The largest preview picture that is decoded, on each side and in all: far beyond any camera's
// embedded picture, while a few bytes of header cannot ask for gigabytes.
constexpr int kMaxPreviewSide = 16384;
constexpr qint64 kMaxPreviewPixels = qint64(1) << 27;

// The picture size in a JPEG stream's frame header, read without decoding anything. False when
// the stream does not start with a start-of-image marker, or has no frame header with a non-zero
// size before its first scan or the end of its bytes.
bool readJpegSize(const QByteArray &jpeg, int *width, int *height);

// The preview JPEG of a raw file's thumbnail: a JPEG thumbnail unchanged; an HEVC one
// decoded with the worker's decoder, its bottom 8 rows dropped, converted from Rec. 2100 PQ
// to sRGB with the worker's transform (made on first need) and compressed. Empty when the
// thumbnail yields no preview.
QByteArray makePreviewJpeg(int format, const uint8_t *data, uint32_t length, HevcDecoder &decoder,
                           PqToSrgbTransform &transform);
