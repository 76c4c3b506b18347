/*
 * Assembles one raw frame and its metadata into a negative, writes that to a file and then gives
 * the finished file its name. Geometry is settled first, because the colour pattern and black
 * levels are read from the origin of the active area. The image moves from the caller into the
 * negative and comes back at the end. Naming is a loop over candidate paths; for a pair, each
 * attempt runs under the folder lock and may name a second file along with the first.
 */
#include "engine/dng/frame_writer.h"

#include "camera/camera_profile.h"
#include "engine/dng/dng_identifiers.h"
#include "engine/dng/dng_previews.h"
#include "engine/dng/embedded_profile.h"
#include "engine/raw/exif_tag_store.h"
#include "engine/records.h"

#include "dng_exception.h"
#include "dng_exif.h"
#include "dng_file_stream.h"
#include "dng_folder_lock.h"
#include "dng_host.h"
#include "dng_image.h"
#include "dng_image_writer.h"
#include "dng_memory_stream.h"
#include "dng_negative.h"
#include "dng_preview.h"
#include "utf8_from_wide.h"

#include <string>

// Samples only the top left 2 x 2 cell, so the pattern must repeat every two rows and columns. The
// mask keeps each colour within 0 to 3.
CfaColors cfaColorsOf(const std::function<int(int, int)> &colorAt)
{
    CfaColors cfa;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            cfa.color[r][c] = uint8_t(colorAt(r, c) & 3);
    return cfa;
}

QByteArray makerNotePrivateData(const QByteArray &makerNote, int32_t makerNoteOffset)
{
    // The count covers the two letters and the four offset bytes as well as the note: a note of
    // 100 bytes gives 106.
    const uint32_t count = uint32_t(makerNote.size()) + 6;
    // A length of 6 takes in the literal's closing null, which is part of the record.
    QByteArray block("Adobe", 6);
    block.append("MakN", 4);
    // Highest byte first, whatever the machine's own order: 106 goes out as 00 00 00 6A.
    for (int shift = 24; shift >= 0; shift -= 8)
        block.append(char(count >> shift));
    block.append("II", 2);
    for (int shift = 24; shift >= 0; shift -= 8)
        block.append(char(uint32_t(makerNoteOffset) >> shift));
    block.append(makerNote);
    // The count is already written, so the pad byte stays outside it. As 6 is even, only a note of
    // odd length gets one.
    if (count & 1)
        block.append('\0'); // readers expect the record padded to an even length
    return block;
}

namespace {

// The default origin of 16 belongs with the 32 that geometryFor takes off each dimension: together
// they leave a border of 16 pixels on every side.
struct Geometry
{
    dng_rect active;
    uint32_t cropOriginH = 16, cropOriginV = 16, cropSizeH = 0, cropSizeV = 0;
};

// Prefers the camera record and falls back on the geometry of the frame itself. False means that
// neither fits the image, and the caller then sets no active area or crop.
bool geometryFor(const CR2_camera_profile *record, uint32_t imageWidth, uint32_t imageHeight, const RawGeometry &g,
                 Geometry &out)
{
    // The record's active area describes its own raw size only; on any other frame size it would
    // point outside the image.
    if (record && imageWidth == uint32_t(record->rawWidth) && imageHeight == uint32_t(record->rawHeight)) {
        out.active = dng_rect(record->activeTop, record->activeLeft, record->activeBottom, record->activeRight);
        out.cropOriginH = uint32_t(record->cropOriginH);
        out.cropOriginV = uint32_t(record->cropOriginV);
        out.cropSizeH = uint32_t(record->cropSizeH);
        out.cropSizeV = uint32_t(record->cropSizeV);
        return true;
    }
    if (imageWidth != uint32_t(g.rawWidth))
        return false;
    // A crop narrower than the raw image replaces the margins for all four values; its height has
    // no part in the choice.
    const bool insetCrop = g.cropWidth > 0 && g.cropWidth < g.rawWidth;
    const int64_t top = insetCrop ? g.cropTop : g.topMargin;
    const int64_t left = insetCrop ? g.cropLeft : g.leftMargin;
    const int64_t activeHeight = insetCrop ? g.cropHeight : g.visibleHeight;
    const int64_t activeWidth = insetCrop ? g.cropWidth : g.visibleWidth;
    // An active area outside the image fails the frame; one too small for the usual crop is
    // cropped to itself.
    if (top < 0 || left < 0 || activeHeight <= 0 || activeWidth <= 0 || top + activeHeight > int64_t(imageHeight)
        || left + activeWidth > int64_t(imageWidth))
        ThrowBadFormat("Active area outside the raw image");
    out.active = dng_rect(int32_t(top), int32_t(left), int32_t(top + activeHeight), int32_t(left + activeWidth));
    // An area of 6000 x 4000 gets a crop of 5968 x 3968 at 16, 16. At 32 pixels or less on either
    // side the border would leave nothing, so the whole area is used.
    if (activeWidth > 32 && activeHeight > 32) {
        out.cropSizeH = uint32_t(activeWidth - 32);
        out.cropSizeV = uint32_t(activeHeight - 32);
    } else {
        out.cropOriginH = out.cropOriginV = 0;
        out.cropSizeH = uint32_t(activeWidth);
        out.cropSizeV = uint32_t(activeHeight);
    }
    return true;
}

std::string utf8Path(const QString &path)
{
    return utf8FromWide(path.toStdWString().c_str());
}

// Names a pair's DNG under its folder's lock, when frame.pairNaming says so there (and then the
// DNG kept for it right after it); false when it is not named.
bool namePairDng(const FrameDngValues &frame, dng_file_stream &stream, const std::string &path, WrittenDng &written)
{
    // Held until the return, so that whoever respects the lock cannot change the folder between
    // the answer of pairNaming and the naming.
    dng_folder_lock lock(path);
    // Stored even when the answer is no: a taken name also returns false, and writeFrameDng tells
    // the two apart by this value.
    written.naming = frame.pairNaming();
    if (written.naming != PairNaming::name)
        return false;
    if (!frame.namedAfter)
        return stream.CommitAs(path, &lock);
    // Neither name without the other: what this one replaces is kept until the other is named.
    dng_commit_alongside after;
    const std::string afterPath = utf8Path(frame.namedAfterPath);
    // Its descriptors are had before this one's naming changes anything.
    after.ready = [&frame, &afterPath] { frame.namedAfter->ReadyToName(afterPath); };
    // A taken name has to throw here, since only a failure makes the first file's naming be
    // undone. The lock already held is passed on rather than taken again.
    after.name = [&frame, &lock, &afterPath] {
        if (!frame.namedAfter->CommitAs(afterPath, &lock))
            ThrowDngError(dng_error_write_file, "Cannot give the file its name " + afterPath + ": the name is taken");
    };
    try {
        return stream.CommitAs(path, &lock, &after);
    } catch (...) {
        // Tells the caller where the replaced file was left when it could not be put back; the
        // failure itself then goes on upwards.
        if (after.replacedForGood && frame.replacedLost)
            frame.replacedLost(QString::fromStdString(after.keptAt));
        throw;
    }
}

} // namespace

WrittenDng writeFrameDng(const FrameDngValues &frame, std::unique_ptr<dng_image> &rawImage,
                      std::unique_ptr<dng_exif> &exif, dng_host &host)
{
    // Whatever happens from here, the image is either handed back or destroyed.
    std::unique_ptr<dng_image> image = std::move(rawImage);
    if (!image)
        ThrowProgramError("No raw image");

    std::unique_ptr<dng_negative> negative = host.Make_dng_negative();
    negative->SetDefaultScale(dng_urational(1, 1), dng_urational(1, 1));

    const uint32_t options = frame.options;
    const QString key = QString::fromUtf8(frame.cameraKeyUtf8);
    // The record may be null: geometryFor and buildEmbeddedProfile both handle that.
    const CR2_camera_profile *record = findCameraProfile(key);

    const uint32_t width = image->Bounds().W();
    const uint32_t height = image->Bounds().H();
    Geometry g;
    const bool haveGeometry = geometryFor(record, width, height, frame.geometry, g);
    if (haveGeometry) {
        negative->SetActiveArea(g.active);
        negative->SetDefaultCropOrigin(dng_urational(g.cropOriginH, 1), dng_urational(g.cropOriginV, 1));
        negative->SetDefaultCropSize(dng_urational(g.cropSizeH, 1), dng_urational(g.cropSizeV, 1));
    }

    // The CFA and black patterns as they lie at the origin of the active area.
    const int32_t top = haveGeometry ? g.active.t : 0;
    const int32_t left = haveGeometry ? g.active.l : 0;
    uint8_t pattern[4];
    double blacks[4] = {0, 0, 0, 0};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            // The parity of the origin shifts the pattern: with top 1 and left 0, the first entry
            // comes from color[1][0].
            const uint8_t color = frame.cfa.color[(top + r) & 1][(left + c) & 1] & 3;
            // Colour 3 is the second green and is written as plain green, 1. The black level below
            // is still looked up under 3, so each green keeps its own.
            pattern[r * 2 + c] = color == 3 ? 1 : color;
            if (frame.blackLevels)
                blacks[r * 2 + c] = double((*frame.blackLevels)[color]);
        }
    negative->SetColorChannels(3);
    negative->SetColorKeys(0, 1, 2);
    negative->SetCFAPattern(2, 2, pattern);
    negative->SetCFALayout(1);

    negative->SetWhiteLevel(frame.whiteLevel);
    negative->SetQuadBlacks(blacks[0], blacks[1], blacks[2], blacks[3]);
    negative->SetOriginalRawFileName(frame.sourceName.toUtf8().constData());

    negative->SetNoiseReductionApplied(dng_urational(0, 1));
    negative->SetBaselineNoise(0.6);
    negative->SetAntiAliasStrength(dng_urational(1, 0));
    negative->SetBaselineSharpness(1.33);

    dng_vector ones(3);
    ones[0] = ones[1] = ones[2] = 1.0;
    negative->SetAnalogBalance(ones);
    negative->Metadata().SetBaseOrientation(frame.orientation);
    negative->SetBayerGreenSplit(100);

    negative->SetBaselineExposure(frame.baselineExposure);
    negative->SetModelName(frame.cameraKeyUtf8.constData());

    const dng_vector &asShotNeutral = frame.asShotNeutral;
    // Takes three or four values and uses the first three. With another count, or a first value of
    // 0.01 or less, no neutral is set.
    if (asShotNeutral.Count() > 2 && asShotNeutral.Count() < 5 && asShotNeutral[0] > 0.01) {
        dng_vector neutral(3);
        for (uint32_t i = 0; i < 3; ++i)
            neutral[i] = asShotNeutral[i];
        negative->SetCameraNeutral(neutral);
    }
    const dng_matrix &cameraCalibration = frame.cameraCalibration;
    // An empty or zero matrix fails this test, and then the signature is left out along with both
    // calibrations.
    if (cameraCalibration.Rows() == 3 && cameraCalibration.Cols() == 3 && cameraCalibration[0][0] > 0.01) {
        negative->SetCameraCalibration1(cameraCalibration);
        negative->SetCameraCalibration2(cameraCalibration);
        negative->SetCameraCalibrationSignature((options & CR2_OptStandardProfile) ? DngIdentifiers::kStandardProfile
                                                                                   : DngIdentifiers::kMaker);
    }

    negative->AddProfile(buildEmbeddedProfile(record, options));
    // The negative owns the image from here on, and image is empty; its bounds had to be read
    // before this.
    negative->SetStage1Image(std::move(image));
    negative->SynchronizeMetadata();
    negative->RebuildIPTC(true);

    if (frame.tags.makerNote.size() > 1) {
        const QByteArray block = makerNotePrivateData(frame.tags.makerNote, frame.tags.makerNoteOffset);
        dng_memory_stream stream(host.Allocator(), 65536);
        stream.SetBigEndian();
        // The block already has its numbers laid out byte by byte, so it is copied in as plain
        // bytes.
        stream.Put(block.constData(), uint32_t(block.size()));
        negative->SetPrivateData(stream.AsMemoryBlock(host.Allocator()));
    }

    dng_preview_list previews;
    // A JPEG that cannot be used adds nothing to the list, and the DNG is written without
    // previews.
    if (!frame.preview.isEmpty())
        addDngPreviews(previews, frame.preview, host);

    dng_image_writer writer;
    std::unique_ptr<dng_metadata> metadata = negative->CloneInternalMetadata(host.Allocator());
    metadata->ResetExif(std::move(exif));
    exif.reset();

    WrittenDng written;
    written.path = frame.outputPath;
    written.file = std::make_unique<dng_file_stream>(frame.outputPath.toStdWString().c_str(), true, 8192,
                                                      frame.replaceExisting, frame.writeRun);
    dng_file_stream &stream = *written.file;
    writer.WriteDNG(host, stream, *negative, *metadata, &previews, dngVersion_1_4_0_0, !(options & CR2_OptCompress));
    // Synced before any lock is taken: the lock covers only the checks and the names.
    stream.Complete();
    // Each pass tries one path. A successful commit leaves the loop with the path kept, while an
    // empty path ends it with the file unnamed.
    while (!written.path.isEmpty()) {
        const std::string path = utf8Path(written.path);
        if (!frame.pairNaming ? stream.CommitAs(path) : namePairDng(frame, stream, path, written))
            break;
        // Without pairNaming the naming keeps its default, so this branch is reached only when a
        // pair's file was refused its name; no other path is then tried.
        if (written.naming != PairNaming::name)
            written.path.clear();
        else
            written.path = frame.nameTaken ? frame.nameTaken(written.path) : QString();
    }
    // Taken back only after the naming, so a throw in the loop above still destroys the image
    // together with the negative.
    rawImage = negative->TakeStage1Image();
    return written;
}
