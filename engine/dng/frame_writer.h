#pragma once

#include "engine/frame_values.h"

#include "dng_file_stream.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class dng_exif;
class dng_host;
class dng_image;

CfaColors cfaColorsOf(const std::function<int(int, int)> &colorAt);

// The DNGPrivateData record that carries the source's maker note: "Adobe\0", "MakN", the count,
// "II", the note's position in the source file, the note, and a pad byte when the count is odd.
QByteArray makerNotePrivateData(const QByteArray &makerNote, int32_t makerNoteOffset);

// What a write gave: the path named (empty when every name offered was taken, or when
// frame.pairNaming kept or dropped the file), and the written file's stream, complete.
struct WrittenDng
{
    QString path;
    PairNaming naming = PairNaming::name; // what frame.pairNaming said
    // Holds the file open, so that a name can be told to be this very file (IsAt); a file kept
    // unnamed stays so as long as it lives.
    std::unique_ptr<dng_file_stream> file;
};

// Writes one raw frame as a DNG 1.4 file at frame.outputPath, which it takes only once the file is
// complete: replacing a file there with frame.replaceExisting, else never (frame.nameTaken names
// the next path). With frame.namedAfter, that file is named right after this one; when it cannot
// be, this one's name is taken back, the file it replaced put back (else frame.replacedLost is
// called), and the call throws. rawImage is lent: it is back in the pointer after a normal return
// and destroyed (the pointer empty) after a throw. exif is taken over: the pointer is empty once
// the file is being written. Every failure throws, as a rule a dng_exception.
WrittenDng writeFrameDng(const FrameDngValues &frame, std::unique_ptr<dng_image> &rawImage,
                         std::unique_ptr<dng_exif> &exif, dng_host &host);
