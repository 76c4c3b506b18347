/*
 * Sorts TIFF field types into the kinds of value they are read as, and empties the tag store.
 */
#include "engine/raw/exif_tag_store.h"

ExifValueKind exifKindForType(qint32 type)
{
    switch (type) {
    case 1: case 3: case 4: case 6: case 8: case 9: case 14:
        return ExifInteger;
    case 5: case 10: case 11: case 12:
        return ExifReal;
    case 2:
        return ExifText;
    case 7:
        return ExifBytes;
    default:
        return ExifNone;
    }
}

void ExifTagStore::clear()
{
    // Copies taken earlier keep their contents, because Qt containers share data by reference
    // count.
    tags = QHash<quint32, ExifValue>();
    makerNote = QByteArray();
    makerNoteOffset = 0;
}
