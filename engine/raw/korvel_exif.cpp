/*
 * Connects the raw library to the EXIF store: the constructor registers the callback, an open
 * fills the store through it, and recycleRaw empties the store together with the library's own
 * state. openFrame depends on that order, while readCr3TiffBlock reads from the file already open.
 */
#include "engine/raw/korvel_exif.h"

#include "engine/raw/exif_parser_callback.h"

#include <QDebug>

Korvel_EXIF::Korvel_EXIF(quint32 options) : Korvel(options, KORVEL_VERSION)
{
    // The callback gets the address of this object's own store, so the store must stay in place
    // while the library can call it.
    set_exifparser_handler(&exifParserCallback, &exifStore);
}

Korvel_EXIF::~Korvel_EXIF() = default;

void Korvel_EXIF::recycleRaw()
{
    exifStore.clear();
    recycle();
}

bool Korvel_EXIF::openFrame(int frame, int descriptor, const QString &sourcePath)
{
    imgdata.params.frame_selector = frame;
    // Emptying the store first keeps tags of the previous file from mixing with those this open
    // captures.
    recycleRaw();
    return logRefusal(open_descriptor(descriptor), "open", sourcePath) == KORVEL_SUCCESS;
}

int Korvel_EXIF::logRefusal(int code, const char *step, const QString &path) const
{
    if (code != KORVEL_SUCCESS)
        qWarning().noquote() << QStringLiteral("Raw reader: %1 of \"%2\" (frame %3) refused: %4 (%5): %6")
                                    .arg(QLatin1String(step), path)
                                    .arg(imgdata.params.frame_selector)
                                    .arg(QLatin1String(Korvel::strerror(code)))
                                    .arg(code)
                                    .arg(QString::fromUtf8(refusal_reason()));
    return code;
}

std::vector<unsigned char> Korvel_EXIF::readCr3TiffBlock()
{
    const korvel_tiff_block_t block = imgdata.tiff_blocks[0];
    Korvel_abstract_datastream *input = imgdata.input;
    if (block.position == 0 || block.length == 0 || !input)
        return {};
    // The recorded length comes from the file: never allocate more than the file holds.
    if (int64_t(block.length) > input->streamSize())
        return {};
    std::vector<unsigned char> bytes(block.length, 0);
    // The library uses the same stream, so its position is noted here and put back after the read.
    const int64_t saved = input->streamPosition();
    input->seekTo(int64_t(block.position), 0);
    input->readBlock(bytes.data(), block.length, 1);
    input->seekTo(saved, 0);
    return bytes;
}
