#include "engine/processing_thread.h"

#include "camera/camera_dng_values.h"
#include "camera/camera_key.h"
#include "engine/output_paths.h"
#include "engine/cpu_budget.h"
#include "engine/progress_codes.h"
#include "engine/raw/korvel_exif.h"
#include "engine/raw_frame.h"
#include "engine/source_exif.h"
#include "engine/dng/frame_writer.h"
#include "engine/dng/shot_identity.h"
#include "engine/frame_values.h"
#include "engine/thumbnail/preview_jpeg.h"

#include "dng_exception.h"
#include "dng_exif.h"
#include "dng_file_stream.h"
#include "dng_path_look.h"
#include "dng_host.h"
#include "dng_image.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <thread>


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

// Why the source at path is not converted, for the debug log.
void logSourceRefusal(const QString &path, const QString &why)
{
    qWarning().noquote() << QStringLiteral("Conversion: \"%1\" refused: %2").arg(path, why);
}

// What a caught exception says.
QString failureText(const std::exception_ptr &caught)
{
    try {
        std::rethrow_exception(caught);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("an unknown failure");
    }
}

// Whether the open frame is large enough to convert; when not, the debug log says so.
bool frameLargeEnough(const Korvel &reader, const QString &path)
{
    const korvel_sizes_t &s = reader.imgdata.sizes;
    if (s.raw_width >= kMinRawWidth && s.raw_height >= kMinRawHeight)
        return true;
    logSourceRefusal(path, QStringLiteral("frame %1 of %2 x %3 is smaller than %4 x %5")
                               .arg(reader.imgdata.params.frame_selector)
                               .arg(s.raw_width)
                               .arg(s.raw_height)
                               .arg(kMinRawWidth)
                               .arg(kMinRawHeight));
    return false;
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

// Whether the white rule reads the frame's histogram.
bool whiteFromData(quint32 options)
{
    return (options & CR2_OptWhiteFromData) && !(options & CR2_OptNormalWhite);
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

// Extra cores the raw decode and the tile encoder ask the budget for.
constexpr int kMaxExtraThreads = 63;

// Only the CRX decoder spreads an unpack over threads; a CR2 frame decodes on one.
bool unpacksOnThreads(const Korvel &reader)
{
    korvel_decoder_info_t info{};
    return reader.get_decoder_info(&info) == 0 && std::strcmp(info.format_name, "CR3") == 0;
}

// Unpacks the open frame, on as many threads as the budget gives when its decoder can use them.
bool unpackFrame(Korvel_EXIF &reader, const QString &path)
{
    const CpuBudget::Lease lease(unpacksOnThreads(reader) ? kMaxExtraThreads : 0);
    reader.imgdata.params.decode_threads = lease.threads();
    return reader.logRefusal(reader.unpack(), "unpack", path) == 0 && frameLargeEnough(reader, path);
}

// A frame's open and unpack, on a thread of its own while a core is free for it, else on the
// caller's thread once the result is asked for; never where it is not asked for. A failure on its
// own thread goes to the debug log under the source's path.
class FrameLoad
{
public:
    FrameLoad(std::function<bool()> load, const QString &path) : load(std::move(load)), path(path) {}
    // A load under way ends before its reader goes; one never asked for is not made.
    ~FrameLoad()
    {
        if (thread.joinable())
            thread.join();
    }

    void startInBackground()
    {
        if (done || thread.joinable())
            return;
        core = std::make_unique<CpuBudget::Lease>(1);
        if (core->extra() == 0) {
            core.reset();
            return;
        }
        thread = std::thread([this] {
            try {
                loaded = load();
            } catch (...) {
                loaded = false;
                logSourceRefusal(path, failureText(std::current_exception()));
            }
        });
    }

    bool wait()
    {
        if (thread.joinable()) {
            thread.join();
            core.reset();
            done = true;
        }
        if (!done) {
            loaded = load();
            done = true;
        }
        return loaded;
    }

private:
    std::function<bool()> load;
    const QString path;
    std::thread thread;
    std::unique_ptr<CpuBudget::Lease> core;
    bool loaded = false;
    bool done = false;
};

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
    const korvel_sizes_t &s = frameReader->imgdata.sizes;
    return RawPlane{frameReader->imgdata.rawdata.raw_plane, s.raw_pitch, s.raw_width, s.raw_height};
}

bool OMBR_ProcessingThread::showPlaneAsImage(bool subtract, const int32_t black[4])
{
    const RawPlane plane = currentPlane();
    if (!plane.data || plane.pitchBytes % sizeof(uint16_t) != 0)
        return false;
    dng_pixel_buffer buffer;
    buffer.fArea = dng_rect(plane.height, plane.width);
    buffer.fRowStep = int32_t(plane.pitchBytes / sizeof(uint16_t));
    buffer.fColStep = 1;
    buffer.fPlaneStep = 1;
    buffer.fData = frameReader->imgdata.rawdata.raw_plane;
    try {
        rawImage = std::make_unique<dng_simple_image>(buffer);
    } catch (...) {
        rawImage.reset();
        return false;
    }
    const Korvel &reader = *frameReader;
    copyRawRows(plane, frameReader->imgdata.rawdata.raw_plane, buffer.fRowStep, subtract, black,
                [&reader](int r, int c) { return reader.COLOR(r, c); });
    return true;
}

void OMBR_ProcessingThread::buildHistogram()
{
    countVisibleLevels(currentPlane(), rawGeometryOf(*frameReader), histogram);
}

QByteArray OMBR_ProcessingThread::makePreviewJpeg(const QString &sourcePath)
{
    // Without a thumbnail the DNG is written without previews; the log says why.
    if (rawReader->logRefusal(rawReader->unpack_thumb(), "thumbnail", sourcePath) != 0)
        return QByteArray();
    const korvel_thumbnail_t &thumb = rawReader->imgdata.thumbnail;
    if (!thumb.length || !thumb.data)
        return QByteArray();
    return ::makePreviewJpeg(thumb.format, thumb.data, thumb.length, hevcDecoder, pqTransform);
}

// The steps that tell one frame of a job from the other.
struct ConversionStep
{
    int frame;
    CR2_progress_code decoding, decoded, writing, done;
};

namespace {

constexpr ConversionStep kFrameSteps[2] = {
    {0, ProgressDecoding1, ProgressDecoded1, ProgressWriting1, ProgressDone1},
    {1, ProgressDecoding2, ProgressDecoded2, ProgressWriting2, ProgressDone2},
};

} // namespace

// What the steps of one job share.
struct ConversionJob
{
    explicit ConversionJob(const CR2_job_item &job) : job(job) {}

    const CR2_job_item &job;
    // With both frames, the pair's paths.
    OutputPair pair;
    bool firstWritten = false;
    QString sourceName;
    // Frame 0's raw size, which DNG #1 has.
    uint32_t rawWidth = 0, rawHeight = 0;
    // The source as opened first, which every read of the job goes through; each DNG is written
    // only while it is still at its path, unchanged.
    JobSource source;
    // What a DNG of this shot reads back as; set once the source's EXIF is read.
    std::optional<ShotIdentity> shot;
    // DNG #1 as this job wrote it, held open so that its path can be told to hold it still.
    std::unique_ptr<dng_file_stream> firstFile;
    // Under "Overwrite" beside another shot's DNG #2, DNG #1 is complete but unnamed until DNG #2
    // is named with it, so that a job that cannot write its pair leaves the old one whole (where
    // the file system can keep the old DNG #2 aside until then).
    bool firstHeld = false;
    int32_t cameraWhite = 0;
    SourceExif exif;
    FrameDngValues values;
    // The black levels of the frame in hand.
    BlackLevels black;
    // Frame 0 was opened for the job's values and is only unpacked; frame 1 is opened and
    // unpacked by the second reader, beside frame 0's unpack or DNG #1's write when a core is free.
    std::unique_ptr<FrameLoad> loads[2];
};

// Whether what is at a path may stand in one pair with this job's DNG: it may when why is empty.
struct PairCheck
{
    QString why;
    // The check failed (the path could not be looked at): nothing is known of what is there.
    bool failed = false;

    bool allows() const { return why.isEmpty(); }
};

namespace {

// Why what is at path may not stand in one pair with this job's DNG; empty when it may: nothing
// is there, or the DNG #1 this job wrote, or a DNG of this shot. A path that cannot be looked at
// may hold anything: it may not, and the check has failed rather than found something there.
// What the look at path found goes to seen, when given.
PairCheck whyNotBeside(const ConversionJob &state, const QString &path, dng_path_look *seen = nullptr)
{
    const std::string name = QFile::encodeName(path).toStdString();
    const dng_path_look looked = dng_look_at(name);
    if (seen)
        *seen = looked;
    const std::string failure = dng_look_failure(looked);
    if (!failure.empty())
        return PairCheck{QString::fromStdString(failure), true};
    if (looked.what == dng_path_look::kind::nothing)
        return PairCheck();
    if (path == state.pair.first && state.firstFile && !state.firstHeld && state.firstFile->IsAt(name))
        return PairCheck();
    if (!state.shot)
        return PairCheck{QStringLiteral("the job has no EXIF record to compare"), false};
    ShotIdentity there;
    QString why;
    if (readShotIdentity(path, looked, there, why))
        why = shotDifference(there, *state.shot);
    return PairCheck{why, false};
}

// The same for a DNG #1 held unnamed, which replaces what is at its path: whether that can be
// replaced.
PairCheck replaceCheck(const QString &path)
{
    PairCheck check;
    check.why = notReplaceable(path, &check.failed);
    return check;
}

// Logs what failed once the file was whole at path, when something did.
void logNote(const QString &path, const dng_file_stream &file)
{
    if (!file.Note().empty())
        qWarning().noquote() << QStringLiteral("Conversion: \"%1\" written, but: %2")
                                    .arg(path, QString::fromStdString(file.Note()));
}

} // namespace

void OMBR_ProcessingThread::convert(const CR2_job_item &job)
{
    try {
        const CpuBudget::Worker converting;
        ConversionJob state{job};
        convertSteps(state);
        // A DNG #1 kept for a DNG #2 that was never written goes with the job.
        if (state.firstHeld)
            settleHeldFirst(state, false);
    } catch (...) {
        refuseSource(job, failureText(std::current_exception()), QFileInfo(job.sourcePath).fileName());
    }
}

void OMBR_ProcessingThread::refuseSource(const CR2_job_item &job, const QString &why, const QString &text)
{
    if (!why.isEmpty())
        logSourceRefusal(job.sourcePath, why);
    report(ProgressCannotDecode, job, text);
}

void OMBR_ProcessingThread::convertSteps(ConversionJob &state)
{
    const CR2_job_item &job = state.job;
    report(ProgressStarted, job, QString());

    const quint32 options = job.options;
    const bool bothFrames = options & CR2_OptBothFrames;
    const quint32 policy = existingFilePolicy(options);
    bool reported = false;
    OutputPair &pair = state.pair;
    // A pair's two names are claimed together; with one frame, DNG #2's is asked for twice.
    bool named = false;
    if (bothFrames) {
        named = resolvePair(job, pair, &reported);
    } else {
        pair.second = resolveOutputPath(job, job.secondOutputName, policy, &reported);
        named = !pair.second.isEmpty();
    }
    if (!named) {
        // A name another job holds, a target skipped, or one that cannot be written, is reported
        // with its own code alone.
        const bool taken = reported && (lastCode == ProgressAlreadyExists || lastCode == ProgressCannotWrite);
        if (!taken && !(options & (CR2_OptSkipExisting | CR2_OptNumbered)))
            report(ProgressNoOutputName, job, QString());
        return;
    }
    const bool writeFirst = bothFrames && !pair.completing;
    // DNG #2's path; empty, with its code sent, when it gets none. A pair's DNG #2 keeps its
    // DNG #1's number, so under "Create -(1)" a name taken meanwhile is skipped.
    const auto resolveSecondPath = [this, &job, &pair, bothFrames, policy] {
        bool said = false;
        const QString path = bothFrames
            ? resolveOutputPath(job, QFileInfo(pair.second).fileName(),
                                policy == CR2_OptNumbered ? quint32(CR2_OptSkipExisting) : policy, &said)
            : resolveOutputPath(job, job.secondOutputName, policy, &said);
        // Under no policy a name that is taken, as for DNG #1.
        if (path.isEmpty() && !said)
            report(ProgressNoOutputName, job, QString());
        return path;
    };
    const QString outputName = QFileInfo(writeFirst ? pair.first : pair.second).fileName();
    report(ProgressOutputName, job, outputName);

    state.sourceName = QFileInfo(job.sourcePath).fileName();
    if (!state.source.open(job.sourcePath)) {
        refuseSource(job, state.source.why(), state.sourceName);
        return;
    }
    // The reader's refusals are in the debug log already.
    if (!rawReader->openFrame(0, state.source.descriptor(), job.sourcePath)
        || !frameLargeEnough(*rawReader, job.sourcePath)) {
        refuseSource(job, QString(), state.sourceName);
        return;
    }
    state.rawWidth = uint32_t(rawReader->imgdata.sizes.raw_width);
    state.rawHeight = uint32_t(rawReader->imgdata.sizes.raw_height);
    // The source EXIF by the format the reader found, whatever the file's suffix says.
    korvel_decoder_info_t decoder{};
    rawReader->get_decoder_info(&decoder);
    if (decoder.format_name && std::strcmp(decoder.format_name, "CR2") == 0) {
        try {
            readCr2Exif(state.source, *dngHost, state.exif);
        } catch (const dng_exception &) {
            refuseSource(job, QString(), outputName); // logged with the EXIF's reason
            return;
        } catch (...) {
            refuseSource(job, QStringLiteral("its EXIF cannot be read: ") + failureText(std::current_exception()),
                         outputName);
            return;
        }
    } else {
        startEmptyExif(state.exif);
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
    values.preview = makePreviewJpeg(job.sourcePath);
    values.tags = rawReader->exifStore;
    state.cameraWhite = rawReader->imgdata.color.specular_white;
    if (state.cameraWhite < kMinCameraWhite) {
        refuseSource(job, QStringLiteral("its white level %1 is below %2").arg(state.cameraWhite).arg(kMinCameraWhite),
                     state.sourceName);
        return;
    }
    if (bothFrames && state.exif.second)
        state.shot = shotIdentityOf(state.sourceName, *state.exif.second, values.tags.makerNote, state.rawWidth,
                                    state.rawHeight);
    // A DNG #2 there that this job will not replace must be this shot's before DNG #1 is written.
    if (writeFirst && policy != CR2_OptOverwrite && !besideItsPair(state, pair.second))
        return;

    Korvel_EXIF &first = *rawReader;
    Korvel_EXIF &second = *secondReader;
    const QString sourcePath = job.sourcePath;
    state.loads[0] =
        std::make_unique<FrameLoad>([&first, sourcePath] { return unpackFrame(first, sourcePath); }, sourcePath);
    const int descriptor = state.source.descriptor();
    state.loads[1] = std::make_unique<FrameLoad>(
        [&second, sourcePath, descriptor] {
            return second.openFrame(1, descriptor, sourcePath) && unpackFrame(second, sourcePath);
        },
        sourcePath);

    // Both frames decode at once while cores are free, when both are wanted for sure: with frame 1
    // alone the caller would only wait for it, and frame 1 waits for frame 0's overexposure check.
    if (writeFirst && !(options & CR2_OptOnlyOverexposed))
        state.loads[1]->startInBackground();
    if (writeFirst || (options & CR2_OptOnlyOverexposed)) {
        if (!decodeFrame(kFrameSteps[0], state))
            return;
        if (options & CR2_OptOnlyOverexposed || whiteFromData(options))
            buildHistogram();
        if (options & CR2_OptOnlyOverexposed) {
            const bool overexposed = state.cameraWhite <= kHighestLevel
                && countLevelsAtOrAbove(histogram, state.cameraWhite) >= kOverexposedPixels;
            if (!overexposed) {
                if (writeFirst)
                    report(ProgressFirstNotOverexposed, job, state.sourceName);
                report(ProgressNotOverexposed, job, state.sourceName);
                return;
            }
        }
        if (writeFirst && !writeDng(kFrameSteps[0], state, pair.first, state.exif.first))
            return;
        // Frame 0 only counted: its plane is free for frame 1.
        if (!writeFirst)
            rawReader->recycleRaw();
    }

    // A pair is one shot's: a DNG #1 that this job did not write must be this source's.
    if (bothFrames && !state.firstWritten && !state.firstHeld && !besideItsPair(state, pair.first))
        return;
    if (!decodeFrame(kFrameSteps[1], state))
        return;
    QString secondPath = resolveSecondPath();
    if (secondPath.isEmpty())
        return;
    if (writeDng(kFrameSteps[1], state, secondPath, state.exif.second))
        report(ProgressJobEnd, job, QFileInfo(secondPath).fileName());
}

bool OMBR_ProcessingThread::decodeFrame(const ConversionStep &step, ConversionJob &state)
{
    report(step.decoding, state.job, state.sourceName);
    if (!state.loads[step.frame]->wait()) {
        refuseSource(state.job, QString(), state.sourceName); // the load logged why
        return false;
    }
    frameReader = step.frame == 0 ? rawReader.get() : secondReader.get();
    report(step.decoded, state.job, state.sourceName);
    state.black = blackLevelsOf(*frameReader);
    return true;
}

bool OMBR_ProcessingThread::writeDng(const ConversionStep &step, ConversionJob &state, QString &path,
                                     std::unique_ptr<dng_exif> &exif)
{
    const quint32 options = state.job.options;
    const bool subtract = options & CR2_OptSubtractBlack;
    const QString outputName = QFileInfo(path).fileName();
    // What was read of the source must all come from one file.
    const QString changed = state.source.changed();
    if (!changed.isEmpty()) {
        refuseSource(state.job, QStringLiteral("it changed during the job: ") + changed, state.sourceName);
        return false;
    }
    if (step.frame == 1) {
        halveExposureTime(exif.get(), options & CR2_OptHalveExposure);
        // Frame 0's histogram was counted at its decode; both before any black is taken off.
        if (whiteFromData(options))
            buildHistogram();
    }
    if (!showPlaneAsImage(subtract, state.black.data())) {
        report(ProgressNoMemory, state.job, outputName);
        return false;
    }
    int32_t white = chooseWhiteLevel(options, state.cameraWhite, histogram);
    report(step.writing, state.job, outputName);

    FrameDngValues frame = state.values;
    frame.outputPath = path;
    frame.writeRun = writeRun.get();
    // Only "Overwrite" replaces a file that another process put at the name meanwhile.
    frame.replaceExisting = existingFilePolicy(options) == CR2_OptOverwrite;
    const QString base = step.frame == 0 ? state.job.firstOutputName : state.job.secondOutputName;
    OutputPair *pair = (options & CR2_OptBothFrames) ? &state.pair : nullptr;
    frame.nameTaken = [this, &state, base, pair](const QString &taken) {
        return nameAfterTaken(state.job, base, taken, pair);
    };
    // A pair's DNGs are named under the folder lock, each only while what is at the other's path
    // may stand beside it, so that no other writer's DNG comes between the look and the name.
    // Under "Overwrite" DNG #1 beside another shot's DNG #2 is named only with DNG #2, which
    // replaces that one.
    PairCheck notBeside;
    QString secondFate; // what became of the old DNG #2 replaced, though its DNG #1 was not named
    if (pair && step.frame == 0) {
        const bool overwrite = existingFilePolicy(options) == CR2_OptOverwrite;
        frame.pairNaming = [&state, &notBeside, overwrite] {
            dng_path_look second;
            notBeside = whyNotBeside(state, state.pair.second, &second);
            if (notBeside.allows())
                return PairNaming::name;
            if (!overwrite)
                return PairNaming::drop;
            // What is written in place there leaves no pair to keep.
            return dng_judge_target(second).what == dng_target_verdict::use::inPlace ? PairNaming::name
                                                                                     : PairNaming::hold;
        };
    } else if (pair) {
        frame.pairNaming = [&state, &notBeside] {
            notBeside = state.firstHeld ? replaceCheck(state.pair.first) : whyNotBeside(state, state.pair.first);
            return notBeside.allows() ? PairNaming::name : PairNaming::drop;
        };
        if (state.firstHeld) {
            frame.namedAfter = state.firstFile.get();
            frame.namedAfterPath = state.pair.first;
            frame.replacedLost = [&secondFate](const QString &keptAt) {
                secondFate = keptAt.isEmpty()
                    ? QStringLiteral("the old DNG #2 there is gone: it could not be kept aside until DNG #1 was named")
                    : QStringLiteral("the old DNG #2 could not be put back: it lies whole at \"%1\"").arg(keptAt);
            };
        }
    }
    frame.geometry = rawGeometryOf(*frameReader);
    if (subtract)
        white -= state.black[0];
    else
        frame.blackLevels = state.black;
    frame.whiteLevel = uint32_t(std::max(white, 1));
    // DNG #2 carries no baseline exposure.
    if (step.frame == 1)
        frame.baselineExposure = 0.0;
    const Korvel &reader = *frameReader;
    frame.cfa = cfaColorsOf([&reader](int r, int c) { return reader.COLOR(r, c); });

    // Unless it already is, the next frame decodes while this one is written, into a plane of its
    // own; without a free core it decodes afterwards, into this frame's plane.
    if (step.frame == 0)
        state.loads[1]->startInBackground();
    WrittenDng written;
    QString failure; // why the write failed; empty when it did not
    try {
        const CpuBudget::Lease encoders(kMaxExtraThreads);
        dngHost->SetMaxEncodeThreads(encoders.threads());
        written = writeFrameDng(frame, rawImage, exif, *dngHost);
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    rawImage.reset();
    frameReader->recycleRaw();
    // A DNG #1 kept for this DNG #2 was named with it or goes with it; its code comes first.
    if (step.frame == 1 && state.firstHeld)
        settleHeldFirst(state, failure.isEmpty() && !written.path.isEmpty(), secondFate);
    if (!failure.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Conversion: \"%1\" not written: %2").arg(path, failure);
        report(ProgressCannotWrite, state.job, outputName);
    } else if (!written.path.isEmpty()) {
        path = written.path;
        writtenNames << written.path;
        logNote(written.path, *written.file);
        if (step.frame == 0) {
            state.firstWritten = true;
            state.firstFile = std::move(written.file);
        }
        report(step.done, state.job, QFileInfo(written.path).fileName());
    } else if (written.naming == PairNaming::hold) {
        state.firstHeld = true;
        state.firstFile = std::move(written.file);
    } else if (written.naming == PairNaming::drop) {
        refuseBeside(state, step.frame == 0 ? state.pair.second : state.pair.first, notBeside);
        return false;
    }
    return true;
}

void OMBR_ProcessingThread::settleHeldFirst(ConversionJob &state, bool named, const QString &secondFate)
{
    state.firstHeld = false;
    const QString name = QFileInfo(state.pair.first).fileName();
    if (named) {
        state.firstWritten = true;
        writtenNames << state.pair.first;
        logNote(state.pair.first, *state.firstFile);
        report(ProgressDone1, state.job, name);
        return;
    }
    state.firstFile.reset();
    const QString there = secondFate.isEmpty() ? QStringLiteral("the pair there stays as it was") : secondFate;
    qWarning().noquote() << QStringLiteral("Conversion: \"%1\" not written: its DNG #2 was not, and %2")
                                .arg(state.pair.first, there);
    report(ProgressCannotWrite, state.job, name);
}

bool OMBR_ProcessingThread::besideItsPair(const ConversionJob &state, const QString &otherPath)
{
    const PairCheck check = whyNotBeside(state, otherPath);
    if (check.allows())
        return true;
    refuseBeside(state, otherPath, check);
    return false;
}

void OMBR_ProcessingThread::refuseBeside(const ConversionJob &state, const QString &otherPath, const PairCheck &check)
{
    const bool mineSecond = otherPath == state.pair.first;
    if (check.failed) {
        // Nothing is known of what is there: this DNG is not written, for that reason.
        const QString mine = mineSecond ? state.pair.second : state.pair.first;
        qWarning().noquote() << QStringLiteral("Conversion: \"%1\" not written: what is at \"%2\", the path of its pair, "
                                               "is not known: %3")
                                    .arg(mine, otherPath, check.why);
        report(ProgressCannotWrite, state.job, QFileInfo(mine).fileName());
        return;
    }
    qWarning().noquote() << QStringLiteral("Conversion: \"%1\" gets no DNG #%2 beside \"%3\", which is not of this shot: %4")
                                .arg(state.job.sourcePath, QString::number(mineSecond ? 2 : 1), otherPath, check.why);
    const quint32 policy = existingFilePolicy(state.job.options);
    if (policy == CR2_OptSkipExisting || policy == CR2_OptOverwrite || policy == CR2_OptNumbered)
        report(ProgressAlreadyExists, state.job, QFileInfo(otherPath).fileName());
    else
        report(ProgressNoOutputName, state.job, QString());
}
