/*
 * Sorts a raw file by camera, decoder and frame count into dual-pixel or not, without unpacking
 * its pixels. runMetadataOnce checks the path, opens the file in the worker's reader and judges
 * what the reader then holds; for a dual-pixel file captureDate picks the shot date from the
 * reader's tag store through exifValueText. Each return path emits metadataProcessed once, with
 * the outcome in detectionState.
 */
#include "engine/analysis.h"

#include "camera/camera_key.h"
#include "camera/camera_profile.h"
#include "engine/processing_thread.h"
#include "engine/raw/korvel_exif.h"

#include <QDebug>
#include <QFileInfo>
#include <cstring>

int exifValueKind(const ExifTagStore &store, quint32 tag)
{
    const auto it = store.tags.constFind(tag);
    return it == store.tags.constEnd() ? ExifNone : exifKindForType(it->type);
}

QString exifValueText(const ExifTagStore &store, quint32 tag)
{
    const auto it = store.tags.constFind(tag);
    if (it == store.tags.constEnd())
        return QString();
    // A list of 24 and 70 gives "24"; a listed type with no values gives "--".
    switch (exifKindForType(it->type)) {
    case ExifReal:
        return it->reals.isEmpty() ? QStringLiteral("--") : QStringLiteral("%1").arg(it->reals.first());
    case ExifInteger:
        return it->ints.isEmpty() ? QStringLiteral("--") : QStringLiteral("%1").arg(it->ints.first());
    case ExifText:
        return it->text;
    default:
        return QStringLiteral("--");
    }
}

QDateTime captureDate(const ExifTagStore &store)
{
    QString text = exifValueText(store, 36867);
    // The length test also passes over "--" and the empty text of a tag not stored.
    if (text.size() < 10)
        text = exifValueText(store, 36868);
    if (text.size() < 10)
        text = exifValueText(store, 306);
    if (text.size() < 10)
        return QDateTime::fromSecsSinceEpoch(0, Qt::LocalTime);

    const QDateTime parsed = QDateTime::fromString(text, QStringLiteral("yyyy:MM:dd hh:mm:ss"));
    // Text outside the EXIF pattern counts as -1, so "2021-05-04" goes to the ISO parse and gives
    // midnight. Text that fits neither form returns an invalid date, not time 0.
    const qint64 seconds = parsed.isValid() ? parsed.toSecsSinceEpoch() : -1;
    if (seconds <= 0 || seconds >= qint64(0xFFFFFFFFu))
        return QDateTime::fromString(text, Qt::ISODate);
    return parsed;
}

void OMBR_ProcessingThread::runMetadataOnce(CR2_data_item item)
{
    const QFileInfo info(item.filePath);
    if (item.filePath.isEmpty() || !info.isFile() || !info.isReadable()) {
        // A missing path fails isFile() too, so existence is asked first to log the right reason.
        const QString why = item.filePath.isEmpty() ? QStringLiteral("no path given")
            : !info.exists()                        ? QStringLiteral("it is not there")
            : !info.isFile()                        ? QStringLiteral("it is no regular file")
                                                    : QStringLiteral("it cannot be read");
        qWarning().noquote() << QStringLiteral("Analysis: \"%1\" refused: %2").arg(item.filePath, why);
        item.detectionState = CR2_Error;
        emit metadataProcessed(threadId, item);
        return;
    }

    // The reported size is that of the first frame, whatever this worker opened before.
    rawReader->imgdata.params.frame_selector = 0;
    rawReader->recycleRaw();
    if (rawReader->logRefusal(rawReader->open_file(item.filePath.toStdWString().c_str()), "analysis", item.filePath)
        != 0) {
        item.detectionState = CR2_Error;
        emit metadataProcessed(threadId, item);
        return;
    }

    const korvel_identity_t &ident = rawReader->imgdata.idata;
    // strnlen stops at the array's end, so a field without a terminating zero is not read past it.
    item.make = QString::fromUtf8(ident.make, int(strnlen(ident.make, sizeof ident.make)));
    item.model = QString::fromUtf8(ident.model, int(strnlen(ident.model, sizeof ident.model)));
    item.serial = QString::fromUtf8(ident.serial, int(strnlen(ident.serial, sizeof ident.serial)));

    korvel_decoder_info_t decoder{};
    rawReader->get_decoder_info(&decoder);
    // The zeroed struct leaves an unset name null, which must not reach strcmp.
    const bool dualPixelDecoder = decoder.decoder_name
        && (std::strcmp(decoder.decoder_name, "lossless_jpeg_load_raw()") == 0
            || std::strcmp(decoder.decoder_name, "crxLoadRaw()") == 0);

    // The camera is judged first: an unsupported one is reported as such even with two frames.
    if (item.make != QLatin1String("Canon") || !findCameraProfile(cameraKey(item.make, item.model))) {
        item.detectionState = CR2_UnsupportedCamera;
    } else if (!dualPixelDecoder || ident.frame_count != 2) {
        item.detectionState = CR2_NotDualPixelRaw;
    } else {
        // Only this outcome fills date and size; the others leave them as they came in.
        item.detectionState = CR2_DualPixelRaw;
        item.shotDate = captureDate(rawReader->exifStore);
        item.rawWidth = rawReader->imgdata.sizes.raw_width;
        item.rawHeight = rawReader->imgdata.sizes.raw_height;
    }
    emit metadataProcessed(threadId, item);
}
