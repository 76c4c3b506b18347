#pragma once
// The handler the raw reader registers with Korvel: copies each walked EXIF entry into an
// ExifTagStore (the context).

#include <cstdint>

class Korvel_abstract_datastream;

void exifParserCallback(void *context, int tag, int type, int count, unsigned int byteOrder,
                        void *stream, int64_t base);

// A 16-bit or 32-bit number in the file's byte order (0x4949 little-endian, else big-endian);
// bytes the stream does not deliver read as 0xFF.
uint16_t readStreamUInt16(Korvel_abstract_datastream *stream, unsigned int byteOrder);
uint32_t readStreamUInt32(Korvel_abstract_datastream *stream, unsigned int byteOrder);
