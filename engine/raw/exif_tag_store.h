#pragma once
// The EXIF and TIFF tags of the raw file a reader has open, captured while the raw library
// walks the file, plus the maker note as raw bytes with its position in the file.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

enum ExifValueKind {
    ExifNone = 0,
    ExifInteger = 1,
    ExifReal = 2,
    ExifText = 3,
    ExifBytes = 4,
};

// The kind under which a value of a TIFF field type is read.
ExifValueKind exifKindForType(qint32 type);

struct ExifValue {
    qint32 tag = 0;
    qint32 type = 0;
    qint32 count = 0;
    QVector<qint32> ints;   // BYTE, SHORT, LONG, SBYTE, SSHORT, SLONG
    QVector<double> reals;  // RATIONAL, SRATIONAL, FLOAT, DOUBLE
    QByteArray bytes;       // UNDEFINED: count bytes and one zero byte
    QString text;           // ASCII, or a decoded UserComment

    ExifValueKind kind() const { return exifKindForType(type); }
};

struct ExifTagStore {
    // Keyed by the low 20 bits of the tag number.
    QHash<quint32, ExifValue> tags;
    QByteArray makerNote;
    qint32 makerNoteOffset = 0;

    // Empties the store and releases its storage.
    void clear();
};
