#include "engine/processing_thread.h"

#include "camera/camera_dng_values.h"
#include "camera/camera_key.h"
#include "engine/output_paths.h"
#include "engine/progress_codes.h"
#include "engine/raw/korvel_exif.h"
#include "engine/raw_frame.h"
#include "engine/source_exif.h"
#include "engine/dng/frame_writer.h"
#include "engine/frame_values.h"
#include "engine/thumbnail/preview_jpeg.h"

#include "dng_exif.h"
#include "dng_host.h"
#include "dng_image.h"

#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <algorithm>
#include <cstring>

namespace {

constexpr int kMinRawWidth = 1024;
constexpr int kMinRawHeight = 512;
constexpr int kMinCameraWhite = 4096;
constexpr int kOverexposedPixels = 1000;
constexpr int kDataMaxPixels = 500;
// The writer's default crop lies this far inside the active area on every side.
constexpr int kCropInset = 16;

QString textOf(const char *chars, size_t size)
{
    return QString::fromUtf8(chars, int(strnlen(chars, size)));
}

CameraRawValues cameraRawValuesOf(const Korvel &reader)
{
    CameraRawValues v;
    v.isoSpeed = reader.imgdata.other.iso_speed;
    v.canonBlackLevel = reader.imgdata.color.average_black;
    v.canonWhiteLevel = reader.imgdata.color.specular_white;
    std::memcpy(v.wbCoefficients, reader.imgdata.color.wb_presets, sizeof v.wbCoefficients);
    std::memcpy(v.cameraMultipliers, reader.imgdata.color.wb_multipliers, sizeof v.cameraMultipliers);
    v.flip = reader.imgdata.sizes.flip;
    return v;
}

bool frameLargeEnough(const Korvel &reader)
{
    return reader.imgdata.sizes.raw_width >= kMinRawWidth && reader.imgdata.sizes.raw_height >= kMinRawHeight;
}

struct BlackLevels
{
    int32_t level[4] = {};
};

BlackLevels blackLevelsOf(const Korvel &reader)
{
    BlackLevels b;
    for (int c = 0; c < 4; ++c)
        b.level[c] = reader.imgdata.color.cblack[c] + reader.imgdata.color.black;
    return b;
}

// The white level of one DNG under the job's white rule; the histogram is the frame's own.
int32_t chooseWhiteLevel(quint32 options, int32_t cameraWhite, const int32_t *histogram)
{
    if (options & CR2_OptNormalWhite)
        return cameraWhite;
    if (options & CR2_OptWhiteFromData)
        return findLevelAbove(histogram, kDataMaxPixels, cameraWhite);
    if (options & CR2_OptWhite16383)
        return kHighestLevel;
    return cameraWhite;
}

// Workers converting right now, so that the cores are shared out among the files in flight
// instead of each file's encoder asking for all of them.
std::atomic<int> convertingWorkers{0};

struct ConvertingWorker
{
    ConvertingWorker() { ++convertingWorkers; }
    ~ConvertingWorker() { --convertingWorkers; }
};

unsigned encodeThreadsPerWorker()
{
    const int cores = std::max(1, QThread::idealThreadCount());
    return unsigned(std::max(1, cores / std::max(1, convertingWorkers.load())));
}

} // namespace

RawGeometry rawGeometryOf(const Korvel &reader)
{
    const korvel_sizes_t &s = reader.imgdata.sizes;
    RawGeometry g;
    g.rawWidth = s.raw_width;
    g.rawHeight = s.raw_height;
    g.topMargin = s.top_margin;
    g.leftMargin = s.left_margin;
    g.visibleWidth = s.width;
    g.visibleHeight = s.height;
    g.cropTop = s.raw_inset_crops[0].top;
    g.cropLeft = s.raw_inset_crops[0].left;
    g.cropWidth = s.raw_inset_crops[0].width;
    g.cropHeight = s.raw_inset_crops[0].height;
    // A crop that would give no valid default crop leaves the writer to the visible area.
    const bool cropFits = g.cropWidth > 2 * kCropInset && g.cropHeight > 2 * kCropInset
        && int64_t(g.cropLeft) + g.cropWidth <= g.rawWidth
        && int64_t(g.cropTop) + g.cropHeight <= g.rawHeight;
    if (!cropFits)
        g.cropWidth = 0;
    return g;
}

RawPlane OMBR_ProcessingThread::currentPlane() const
{
    const korvel_sizes_t &s = rawReader->imgdata.sizes;
    return RawPlane{rawReader->imgdata.rawdata.raw_plane, s.raw_pitch, s.raw_width, s.raw_height};
}

bool OMBR_ProcessingThread::ensureRawImage()
{
    const uint32_t width = rawReader->imgdata.sizes.raw_width;
    const uint32_t height = rawReader->imgdata.sizes.raw_height;
    try {
        if (rawImage && rawImage->Width() == width && rawImage->Height() == height)
            return true;
        rawImage.reset();
        rawImage = std::make_unique<dng_simple_image>(dng_rect(height, width), 1, ttShort, dngHost->Allocator());
        return true;
    } catch (...) {
        rawImage.reset();
        return false;
    }
}

void OMBR_ProcessingThread::copyRawToImage(bool subtract, const int32_t black[4])
{
    dng_pixel_buffer buffer = static_cast<dng_simple_image &>(*rawImage).GetPixelBuffer();
    const Korvel &reader = *rawReader;
    copyRawRows(currentPlane(), buffer.DirtyPixel_uint16(0, 0, 0), buffer.fRowStep, subtract, black,
                [&reader](int r, int c) { return reader.COLOR(r, c); });
}

void OMBR_ProcessingThread::buildHistogram()
{
    countVisibleLevels(currentPlane(), rawGeometryOf(*rawReader), histogram);
}

QByteArray OMBR_ProcessingThread::makePreviewJpeg()
{
    rawReader->unpack_thumb();
    const korvel_thumbnail_t &thumb = rawReader->imgdata.thumbnail;
    if (!thumb.length || !thumb.data)
        return QByteArray();
    return ::makePreviewJpeg(thumb.format, thumb.data, thumb.length, hevcDecoder, pqTransform);
}

bool OMBR_ProcessingThread::openFrame(int frame, const QString &sourcePath)
{
    rawReader->imgdata.params.frame_selector = frame;
    rawReader->recycleRaw();
    return rawReader->open_file(sourcePath.toStdWString().c_str()) == 0;
}

void OMBR_ProcessingThread::convert(const CR2_job_item &job)
{
    const ConvertingWorker converting;
    report(ProgressStarted, job, QString());

    const quint32 options = job.options;
    const bool bothFrames = options & CR2_OptBothFrames;
    bool reported = false;
    const QString firstPath =
        resolveOutputPath(job, bothFrames ? job.firstOutputName : job.secondOutputName, &reported);
    if (firstPath.isEmpty()) {
        if (!(options & (CR2_OptSkipExisting | CR2_OptNumbered)))
            report(ProgressNoOutputName, job, QString());
        return;
    }
    QString outputName = QFileInfo(firstPath).fileName();
    report(ProgressOutputName, job, outputName);

    SourceExif exif;
    if (job.sourcePath.toLower().endsWith(QLatin1String(".cr2"))) {
        try {
            readCr2Exif(job.sourcePath, *dngHost, exif);
        } catch (...) {
            report(ProgressCannotDecode, job, outputName);
            return;
        }
    } else {
        startEmptyExif(exif);
    }

    const QString sourceName = QFileInfo(job.sourcePath).fileName();
    if (!openFrame(0, job.sourcePath) || !frameLargeEnough(*rawReader)) {
        report(ProgressCannotDecode, job, sourceName);
        return;
    }
    readCr3Exif(*rawReader, *dngHost, exif);

    const CameraRawValues rawValues = cameraRawValuesOf(*rawReader);
    const dng_orientation orientation = dng_orientation::FromTIFF(uint32_t(orientationFromFlip(rawValues)));
    const korvel_identity_t &ident = rawReader->imgdata.idata;
    const QString key = cameraKey(textOf(ident.make, sizeof ident.make), textOf(ident.model, sizeof ident.model));
    const QByteArray keyUtf8 = key.toUtf8();
    const double exposure = baselineExposure(rawValues, key);
    const dng_vector neutral = asShotNeutral(rawValues);
    const dng_matrix calibration = cameraCalibration(rawValues, key);
    const QByteArray preview = makePreviewJpeg();
    const ExifTagStore tags = rawReader->exifStore;
    const int32_t cameraWhite = rawReader->imgdata.color.specular_white;
    if (cameraWhite < kMinCameraWhite) {
        report(ProgressCannotDecode, job, sourceName);
        return;
    }

    const bool subtract = options & CR2_OptSubtractBlack;
    FrameDngValues values{sourceName, options, orientation, 0.0, keyUtf8, neutral, calibration, preview, tags};

    if (options & (CR2_OptBothFrames | CR2_OptOnlyOverexposed)) {
        report(ProgressDecoding1, job, sourceName);
        if (rawReader->unpack() != 0 || !frameLargeEnough(*rawReader)) {
            report(ProgressCannotDecode, job, sourceName);
            return;
        }
        report(ProgressDecoded1, job, sourceName);
        const BlackLevels black = blackLevelsOf(*rawReader);
        buildHistogram();
        if (options & CR2_OptOnlyOverexposed) {
            const bool overexposed =
                cameraWhite <= kHighestLevel && countLevelsAtOrAbove(histogram, cameraWhite) >= kOverexposedPixels;
            if (!overexposed) {
                if (bothFrames)
                    report(ProgressFirstNotOverexposed, job, sourceName);
                report(ProgressNotOverexposed, job, sourceName);
                return;
            }
        }
        if (bothFrames) {
            if (!ensureRawImage()) {
                report(ProgressNoMemory, job, outputName);
                return;
            }
            copyRawToImage(subtract, black.level);
            int32_t white = chooseWhiteLevel(options, cameraWhite, histogram);
            report(ProgressWriting1, job, outputName);
            const RawGeometry geometry = rawGeometryOf(*rawReader);
            if (subtract)
                white -= black.level[0];
            values.baselineExposure = exposure;
            if (writeFrame(firstPath, values, subtract ? nullptr : black.level, white, geometry, exif.first))
                report(ProgressDone1, job, outputName);
            else
                report(ProgressCannotWrite, job, outputName);
        }
    }

    rawReader->imgdata.params.frame_selector = 1;
    rawReader->recycleRaw();
    report(ProgressDecoding2, job, sourceName);
    if (rawReader->open_file(job.sourcePath.toStdWString().c_str()) != 0 || rawReader->unpack() != 0
        || !frameLargeEnough(*rawReader)) {
        report(ProgressCannotDecode, job, sourceName);
        return;
    }
    report(ProgressDecoded2, job, sourceName);
    const BlackLevels black = blackLevelsOf(*rawReader);

    const QString secondPath = resolveOutputPath(job, job.secondOutputName, &reported);
    if (secondPath.isEmpty()) {
        if (!reported)
            report(ProgressNameFailed, job, QString());
        return;
    }
    outputName = QFileInfo(secondPath).fileName();
    if (!ensureRawImage()) {
        report(ProgressNoMemory, job, outputName);
        return;
    }
    copyRawToImage(subtract, black.level);
    halveExposureTime(exif.second.get(), options & CR2_OptHalveExposure);
    if (options & CR2_OptWhiteFromData && !(options & CR2_OptNormalWhite))
        buildHistogram();
    int32_t white = chooseWhiteLevel(options, cameraWhite, histogram);
    report(ProgressWriting2, job, outputName);
    const RawGeometry geometry = rawGeometryOf(*rawReader);
    if (subtract)
        white -= black.level[0];
    values.baselineExposure = 0.0;
    if (writeFrame(secondPath, values, subtract ? nullptr : black.level, white, geometry, exif.second))
        report(ProgressDone2, job, outputName);
    else
        report(ProgressCannotWrite, job, outputName);
    report(ProgressJobEnd, job, outputName);
}

bool OMBR_ProcessingThread::writeFrame(const QString &path, const FrameDngValues &values, const int32_t *black,
                                       int32_t white, const RawGeometry &geometry, std::unique_ptr<dng_exif> &exif)
{
    try {
        dngHost->SetMaxEncodeThreads(encodeThreadsPerWorker());
        const Korvel &reader = *rawReader;
        const CfaColors cfa = cfaColorsOf([&reader](int r, int c) { return reader.COLOR(r, c); });
        writeFrameDng(path, values.sourceName, values.options, black, uint32_t(std::max(white, 1)), values.orientation,
                      values.baselineExposure, geometry, values.cameraKeyUtf8.constData(), values.asShotNeutral,
                      values.cameraCalibration, values.preview, values.tags, rawImage, exif, *dngHost, cfa);
        return true;
    } catch (...) {
        rawImage.reset();
        return false;
    }
}
