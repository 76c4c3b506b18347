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
#include <array>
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

// Indexed by CFA colour.
using BlackLevels = std::array<int32_t, 4>;

BlackLevels blackLevelsOf(const Korvel &reader)
{
    BlackLevels b;
    for (int c = 0; c < 4; ++c)
        b[size_t(c)] = reader.imgdata.color.cblack[c] + reader.imgdata.color.black;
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

// The steps that tell one frame of a job from the other.
struct ConversionStep
{
    int frame;
    CR2_progress_code decoding, decoded, writing, done;
    // Frame 1 is opened with its decode; frame 0 was opened for the job's values.
    bool opensWithDecode;
};

namespace {

constexpr ConversionStep kFrameSteps[2] = {
    {0, ProgressDecoding1, ProgressDecoded1, ProgressWriting1, ProgressDone1, false},
    {1, ProgressDecoding2, ProgressDecoded2, ProgressWriting2, ProgressDone2, true},
};

} // namespace

// What the steps of one job share.
struct ConversionJob
{
    const CR2_job_item &job;
    QString sourceName;
    int32_t cameraWhite = 0;
    SourceExif exif;
    FrameDngValues values;
    // The black levels of the frame last decoded.
    BlackLevels black;
};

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
    const QString outputName = QFileInfo(firstPath).fileName();
    report(ProgressOutputName, job, outputName);

    ConversionJob state{job};
    if (job.sourcePath.toLower().endsWith(QLatin1String(".cr2"))) {
        try {
            readCr2Exif(job.sourcePath, *dngHost, state.exif);
        } catch (...) {
            report(ProgressCannotDecode, job, outputName);
            return;
        }
    } else {
        startEmptyExif(state.exif);
    }

    state.sourceName = QFileInfo(job.sourcePath).fileName();
    if (!openFrame(0, job.sourcePath) || !frameLargeEnough(*rawReader)) {
        report(ProgressCannotDecode, job, state.sourceName);
        return;
    }
    readCr3Exif(*rawReader, *dngHost, state.exif);

    const CameraRawValues rawValues = cameraRawValuesOf(*rawReader);
    const korvel_identity_t &ident = rawReader->imgdata.idata;
    const QString key = cameraKey(textOf(ident.make, sizeof ident.make), textOf(ident.model, sizeof ident.model));
    FrameDngValues &values = state.values;
    values.sourceName = state.sourceName;
    values.options = options;
    values.orientation = dng_orientation::FromTIFF(uint32_t(orientationFromFlip(rawValues)));
    values.cameraKeyUtf8 = key.toUtf8();
    values.baselineExposure = baselineExposure(rawValues, key);
    values.asShotNeutral = asShotNeutral(rawValues);
    values.cameraCalibration = cameraCalibration(rawValues, key);
    values.preview = makePreviewJpeg();
    values.tags = rawReader->exifStore;
    state.cameraWhite = rawReader->imgdata.color.specular_white;
    if (state.cameraWhite < kMinCameraWhite) {
        report(ProgressCannotDecode, job, state.sourceName);
        return;
    }

    if (options & (CR2_OptBothFrames | CR2_OptOnlyOverexposed)) {
        if (!decodeFrame(kFrameSteps[0], state))
            return;
        buildHistogram();
        if (options & CR2_OptOnlyOverexposed) {
            const bool overexposed = state.cameraWhite <= kHighestLevel
                && countLevelsAtOrAbove(histogram, state.cameraWhite) >= kOverexposedPixels;
            if (!overexposed) {
                if (bothFrames)
                    report(ProgressFirstNotOverexposed, job, state.sourceName);
                report(ProgressNotOverexposed, job, state.sourceName);
                return;
            }
        }
        if (bothFrames && !writeDng(kFrameSteps[0], state, firstPath, state.exif.first))
            return;
    }

    if (!decodeFrame(kFrameSteps[1], state))
        return;
    const QString secondPath = resolveOutputPath(job, job.secondOutputName, &reported);
    if (secondPath.isEmpty()) {
        if (!reported)
            report(ProgressNameFailed, job, QString());
        return;
    }
    if (writeDng(kFrameSteps[1], state, secondPath, state.exif.second))
        report(ProgressJobEnd, job, QFileInfo(secondPath).fileName());
}

bool OMBR_ProcessingThread::decodeFrame(const ConversionStep &step, ConversionJob &state)
{
    if (step.opensWithDecode) {
        rawReader->imgdata.params.frame_selector = step.frame;
        rawReader->recycleRaw();
    }
    report(step.decoding, state.job, state.sourceName);
    const bool opened = !step.opensWithDecode || rawReader->open_file(state.job.sourcePath.toStdWString().c_str()) == 0;
    if (!opened || rawReader->unpack() != 0 || !frameLargeEnough(*rawReader)) {
        report(ProgressCannotDecode, state.job, state.sourceName);
        return false;
    }
    report(step.decoded, state.job, state.sourceName);
    state.black = blackLevelsOf(*rawReader);
    return true;
}

bool OMBR_ProcessingThread::writeDng(const ConversionStep &step, ConversionJob &state, const QString &path,
                                     std::unique_ptr<dng_exif> &exif)
{
    const quint32 options = state.job.options;
    const bool subtract = options & CR2_OptSubtractBlack;
    const QString outputName = QFileInfo(path).fileName();
    if (!ensureRawImage()) {
        report(ProgressNoMemory, state.job, outputName);
        return false;
    }
    copyRawToImage(subtract, state.black.data());
    if (step.frame == 1) {
        halveExposureTime(exif.get(), options & CR2_OptHalveExposure);
        // Frame 0's histogram was counted at its decode.
        if (options & CR2_OptWhiteFromData && !(options & CR2_OptNormalWhite))
            buildHistogram();
    }
    int32_t white = chooseWhiteLevel(options, state.cameraWhite, histogram);
    report(step.writing, state.job, outputName);

    FrameDngValues frame = state.values;
    frame.outputPath = path;
    frame.geometry = rawGeometryOf(*rawReader);
    if (subtract)
        white -= state.black[0];
    else
        frame.blackLevels = state.black;
    frame.whiteLevel = uint32_t(std::max(white, 1));
    // DNG #2 carries no baseline exposure.
    if (step.frame == 1)
        frame.baselineExposure = 0.0;
    const Korvel &reader = *rawReader;
    frame.cfa = cfaColorsOf([&reader](int r, int c) { return reader.COLOR(r, c); });
    try {
        dngHost->SetMaxEncodeThreads(encodeThreadsPerWorker());
        writeFrameDng(frame, rawImage, exif, *dngHost);
        report(step.done, state.job, outputName);
    } catch (...) {
        rawImage.reset();
        report(ProgressCannotWrite, state.job, outputName);
    }
    return true;
}
