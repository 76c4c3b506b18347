/*
 * Turns the EXIF entries that the raw library reports one at a time into typed values in an
 * ExifTagStore. exifParserCallback reduces the tag number to a key, sets the maker note aside as
 * raw bytes, and for other entries has readValue decode the data from the stream's current
 * position by field type. A type 7 UserComment then becomes text where its character code is
 * known. A value is built completely before it is stored, and a later entry with the same key
 * replaces the earlier one.
 */
#include "engine/raw/exif_parser_callback.h"

#include "engine/raw/exif_tag_store.h"
#include "korvel.h"

#include <arpa/inet.h>

#include <cstring>
#include <new>

namespace {

// Bits above the low 20 are dropped: 0x10927C and 0x927C both give 0x927C, which is 37500.
constexpr quint32 kTagMaskBits = 0xFFFFF;
constexpr quint32 kTagMakerNote = 37500;
constexpr quint32 kTagUserComment = 37510;
constexpr int kMaxCount = 65536;

bool hostIsLittleEndian()
{
    // ntohs swaps bytes only on a little-endian host, where 0x1234 comes back as 0x3412.
    return ntohs(0x1234) != 0x1234;
}

void readBytes(Korvel_abstract_datastream *stream, QByteArray &buffer, int count)
{
    // The extra zero byte ends the data for string functions, and the zero fill covers bytes that
    // a short read leaves out.
    buffer = QByteArray(count + 1, '\0');
    stream->readBlock(buffer.data(), uint64_t(count), 1);
}

QString decodeUnicodeComment(const QByteArray &buffer)
{
    // Units after the 8-byte code, both bytes inside the buffer, up to the first zero unit.
    const int available = (buffer.size() - 8) / 2;
    // With a count of 12 the buffer holds 13 bytes, so (13 - 8) / 2 gives 2 units.
    QVector<ushort> units;
    units.reserve(available);
    for (int i = 0; i < available; ++i) {
        ushort unit;
        // memcpy works at an address that is not aligned for a ushort.
        std::memcpy(&unit, buffer.constData() + 8 + 2 * i, 2);
        if (unit == 0)
            break;
        units.append(unit);
    }
    return QString::fromUtf16(units.constData(), units.size());
}

// Changing the type to 2 makes kind() report text. A comment with another code, or one too short
// to hold the 8-byte code, keeps type 7 and its bytes.
void applyUserComment(ExifValue &value)
{
    static const char ascii[8] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
    static const char unicode[8] = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};
    if (value.count < 8)
        return;
    if (std::memcmp(value.bytes.constData(), ascii, 8) == 0) {
        value.type = 2;
        value.text = QString::fromLatin1(value.bytes.constData() + 8, value.count - 8);
    } else if (std::memcmp(value.bytes.constData(), unicode, 8) == 0) {
        value.type = 2;
        value.text = decodeUnicodeComment(value.bytes);
    }
}

void readValue(Korvel_abstract_datastream *stream, unsigned int byteOrder, ExifValue &value)
{
    const int count = value.count;
    switch (value.type) {
    case 1:
        value.ints.resize(count);
        for (int i = 0; i < count; ++i)
            value.ints[i] = stream->readByte();
        break;
    case 6:
        // The byte is cut to 8 bits and reread as signed, so 0xFF becomes -1.
        value.ints.resize(count);
        for (int i = 0; i < count; ++i)
            value.ints[i] = qint8(quint8(stream->readByte()));
        break;
    case 3:
        value.ints.resize(count);
        for (int i = 0; i < count; ++i)
            value.ints[i] = readStreamUInt16(stream, byteOrder);
        break;
    case 8:
        value.ints.resize(count);
        for (int i = 0; i < count; ++i)
            value.ints[i] = qint16(readStreamUInt16(stream, byteOrder));
        break;
    case 4:
    case 9:
        // LONG and SLONG share the signed vector: a LONG of 0x80000000 or more is held as a
        // negative number, and a cast to quint32 gives it back.
        value.ints.resize(count);
        for (int i = 0; i < count; ++i)
            value.ints[i] = qint32(readStreamUInt32(stream, byteOrder));
        break;
    case 5:
        value.reals.resize(count);
        for (int i = 0; i < count; ++i) {
            // Two statements fix the reading order, numerator first; within one expression the
            // compiler could choose either order. A zero denominator gives 0.0 instead of a
            // division by zero.
            const quint32 n = readStreamUInt32(stream, byteOrder);
            const quint32 d = readStreamUInt32(stream, byteOrder);
            value.reals[i] = d ? double(n) / double(d) : 0.0;
        }
        break;
    case 10:
        value.reals.resize(count);
        for (int i = 0; i < count; ++i) {
            const qint32 n = qint32(readStreamUInt32(stream, byteOrder));
            const qint32 d = qint32(readStreamUInt32(stream, byteOrder));
            value.reals[i] = d ? double(n) / double(d) : 0.0;
        }
        break;
    case 11:
        value.reals.resize(count);
        for (int i = 0; i < count; ++i) {
            const quint32 bits = readStreamUInt32(stream, byteOrder);
            float f;
            // The bits are copied, not converted: 0x3F800000 becomes 1.0.
            std::memcpy(&f, &bits, 4);
            value.reals[i] = f;
        }
        break;
    case 12: {
        // The eight bytes are reversed only when file and host order differ, because the memcpy
        // below needs them in host order.
        const bool sameOrder = (byteOrder == 0x4949) == hostIsLittleEndian();
        value.reals.resize(count);
        for (int i = 0; i < count; ++i) {
            unsigned char b[8];
            for (unsigned char &byte : b)
                byte = static_cast<unsigned char>(stream->readByte() & 0xFF);
            if (!sameOrder)
                for (int j = 0; j < 4; ++j)
                    std::swap(b[j], b[7 - j]);
            double d;
            std::memcpy(&d, b, 8);
            value.reals[i] = d;
        }
        break;
    }
    case 2: {
        QByteArray buffer;
        readBytes(stream, buffer, count);
        // The text ends at the first zero byte, or after count bytes when there is none.
        value.text = QString::fromLatin1(buffer.constData(), int(qstrnlen(buffer.constData(), uint(count))));
        break;
    }
    case 7:
        readBytes(stream, value.bytes, count);
        break;
    default:
        break;
    }
}

} // namespace

uint16_t readStreamUInt16(Korvel_abstract_datastream *stream, unsigned int byteOrder)
{
    unsigned char b[2] = {0xFF, 0xFF};
    stream->readBlock(b, 1, 2);
    return byteOrder == 0x4949 ? uint16_t(b[0] | (b[1] << 8)) : uint16_t((b[0] << 8) | b[1]);
}

uint32_t readStreamUInt32(Korvel_abstract_datastream *stream, unsigned int byteOrder)
{
    unsigned char b[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    stream->readBlock(b, 1, 4);
    if (byteOrder == 0x4949)
        return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    // Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 does not
    // fit a signed int.
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

void exifParserCallback(void *context, int tag, int type, int count, unsigned int byteOrder, void *streamPointer,
                        int64_t /*base*/)
{
    auto *store = static_cast<ExifTagStore *>(context);
    auto *stream = static_cast<Korvel_abstract_datastream *>(streamPointer);
    if (!store || !stream)
        return;
    const quint32 key = quint32(tag) & kTagMaskBits;
    // Running out of memory drops this one entry and keeps the exception from passing through the
    // library's walk of the file.
    try {
        if (key == kTagMakerNote && type == 7) {
            // The position must be taken before the read below moves the stream past the start of
            // the note.
            const qint32 offset = qint32(quint32(quint64(stream->streamPosition()) & 0xFFFFFFFFu));
            QByteArray bytes;
            if (count > 0) {
                bytes = QByteArray(count, '\0');
                stream->readBlock(bytes.data(), uint64_t(count), 1);
            }
            store->makerNote = bytes;
            store->makerNoteOffset = offset;
            return;
        }
        // Limits what readValue allocates and reads for one entry; a count of exactly 65536 still
        // passes.
        if (count < 1 || count > kMaxCount)
            return;
        ExifValue value;
        value.tag = qint32(key);
        value.type = type;
        value.count = count;
        readValue(stream, byteOrder, value);
        if (key == kTagUserComment && type == 7)
            applyUserComment(value);
        ExifValue &slot = store->tags[key];
        slot = value;
    } catch (const std::bad_alloc &) {
        // Nothing half-built reaches the store.
    }
}
