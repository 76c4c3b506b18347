#pragma once
// The worker's raw reader: the Korvel library object plus the EXIF tag store its capture
// callback fills during every open.

#include "engine/raw/exif_tag_store.h"
#include "korvel.h"

#include <QString>
#include <QtGlobal>

#include <vector>

class Korvel_EXIF : public Korvel {
public:
    explicit Korvel_EXIF(quint32 options);
    ~Korvel_EXIF() override;

    // Empties the tag store, then Korvel::recycle, so the next file can be opened.
    void recycleRaw();
    // Recycles, selects frame and opens the file open at descriptor; false, with the refusal
    // logged under sourcePath, when it does not open.
    bool openFrame(int frame, int descriptor, const QString &sourcePath);
    // The open file's first embedded TIFF block (CR3), or an empty vector when there is none.
    std::vector<unsigned char> readCr3TiffBlock();
    // Returns code; a failure goes to the debug log (Qt's message stream) with the step, the
    // file, the code and the reader's reason.
    int logRefusal(int code, const char *step, const QString &path) const;

    ExifTagStore exifStore;
};
