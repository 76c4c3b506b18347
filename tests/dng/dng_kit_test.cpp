/*
 * Tests the DNG writing kit from both ends: whole frames are written and judged by outside
 * programs, and streams, tile stores, EXIF values and XMP set-up are tested directly. In the frame
 * tests a Frame goes through writeFrame, which builds a negative, its metadata and previews,
 * commits the file and returns the samples for comparison with what dcraw decodes; exiftool reads
 * back tags and preview bytes. The stream tests rest on one contract: the target keeps its old
 * content until Commit succeeds. Two pieces of process-wide state need care, the seam that refuses
 * unnamed files and the parser counter fed by the XML_ParserCreateNS wrapper at the end.
 */
#include "dng_test_support.h"
#include "common/oracle.h"

#include "dng_exception.h"
#include "dng_exif.h"
#include "dng_file_stream.h"
#include "dng_file_stream_seams.h"
#include "dng_host.h"
#include "dng_hue_sat_map.h"
#include "dng_image_writer.h"
#include "dng_memory_stream.h"
#include "dng_negative.h"
#include "dng_preview.h"
#include "dng_tile_store.h"
#include "dng_xmp_sdk.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <expat.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body,
// ahead of the work that needs the tool. Inside a helper it would leave just the helper and the
// test would run on.
#define REQUIRE_TOOL(name)                                                                 \
    if (!oracle::haveTool(name))                                                           \
    GTEST_SKIP() << name << " is not installed (scripts/install-deps installs it)"

// The case table fills this by position, so reordering or inserting fields silently changes what
// the rows mean. Trailing fields a row leaves out, such as orientation, take the defaults given
// here.
struct Frame
{
    uint32_t width = 300;
    uint32_t height = 280;
    dng_rect active;          // empty: whole image
    bool compressed = true;
    int previews = 0;         // 0 none, 1 JPEG, 2 JPEG + RGB
    bool fullRange = false;
    uint32_t seed = 1;
    // dcraw turns its output by the orientation, so the pixel comparisons use the normal one.
    dng_orientation orientation = dng_orientation::Normal();
};

// The pattern depends on nothing but the size, so a second call with the same size gives a test
// the bytes that writeFrame embedded, without having to pass them around.
QByteArray jpegOf(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(x & 255, y & 255, (x + y) & 255));
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPEG", 90);
    return bytes;
}

std::unique_ptr<dng_exif> sampleExif()
{
    auto exif = std::make_unique<dng_exif>();
    exif->fMake = "Canon";
    exif->fModel = "Canon EOS R5";
    exif->fDateTime.DecodeExif("2024:05:06 07:08:09");
    exif->fArtist = "A. Photographer";
    exif->fCopyright = "A. Photographer";
    exif->SetExposureTime(1.0 / 100.0, true);
    // The count of 20 is the 19 characters of the date plus the terminating NUL, and the assign
    // below copies that NUL too. Count and data length have to agree.
    dng_tiff_entry original{36867, ttAscii, 20, {}};
    const char *when = "2024:05:06 07:08:09";
    original.data.assign(when, when + 20);
    exif->SetExifEntry(original);
    return exif;
}

// Writes one frame through the kit; returns the samples it wrote.
std::vector<uint16_t> writeFrame(const QString &path, const Frame &f, dng_host &host)
{
    std::vector<uint16_t> samples = testSamples(f.width, f.height, f.seed, f.fullRange);
    auto image = std::make_unique<dng_simple_image>(dng_rect(f.height, f.width), 1, ttShort, host.Allocator());
    dng_pixel_buffer buf = image->GetPixelBuffer();
    // Rows are copied one at a time because the samples are packed at exactly width values a row,
    // while the image's own row spacing is its own affair. Each row is width * 2 bytes, two for
    // each 16-bit sample.
    for (uint32_t r = 0; r < f.height; ++r)
        std::memcpy(buf.DirtyPixel_uint16(int32_t(r), 0), samples.data() + size_t(r) * f.width, f.width * 2);

    auto negative = host.Make_dng_negative();
    if (f.active.NotEmpty()) {
        negative->SetActiveArea(f.active);
        // Leaves a margin of two pixels on each side of the active area: origin 2, then W - 4,
        // then 2 again. An active width of 254 gives a crop 250 wide, so an active area has to be
        // more than 4 pixels each way.
        negative->SetDefaultCropOrigin(dng_urational(2, 1), dng_urational(2, 1));
        negative->SetDefaultCropSize(dng_urational(f.active.W() - 4, 1), dng_urational(f.active.H() - 4, 1));
    }
    negative->SetBayerMosaic(1);
    negative->SetBayerGreenSplit(100);
    negative->SetWhiteLevel(f.fullRange ? 65535 : 15000);
    // Four different values, so that a swap of positions would show when exiftool reads them back
    // in order.
    negative->SetQuadBlacks(2048, 2049, 2050, 2051);
    negative->SetOriginalRawFileName("IMG_0001.CR2");
    negative->SetModelName("Canon EOS R5");
    negative->SetBaselineNoise(0.6);
    negative->SetBaselineSharpness(1.33);
    negative->SetNoiseReductionApplied(dng_urational(0, 1));
    negative->SetAntiAliasStrength(dng_urational(1, 0));
    negative->SetBaselineExposure(0.125);
    dng_vector ones(3);
    ones[0] = ones[1] = ones[2] = 1.0;
    negative->SetAnalogBalance(ones);
    dng_vector neutral(3);
    neutral[0] = 0.5;
    neutral[1] = 1.0;
    neutral[2] = 2.0 / 3.0;
    negative->SetCameraNeutral(neutral);
    negative->Metadata().SetBaseOrientation(f.orientation);

    auto profile = std::make_unique<dng_camera_profile>();
    // 0.75 and -0.125 have short exact decimal forms, which lets the exiftool test compare the
    // printed matrix as text without rounding trouble.
    dng_matrix cm(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            cm[i][j] = i == j ? 0.75 : -0.125;
    profile->SetColorMatrix1(cm);
    profile->SetColorMatrix2(cm);
    profile->SetCalibrationIlluminant1(17);
    profile->SetCalibrationIlluminant2(21);
    profile->SetName("Embedded");
    profile->SetProfileCalibrationSignature("com.example.test");
    profile->SetEmbedPolicy(0);
    negative->AddProfile(std::move(profile));

    const std::vector<uint8_t> note = cannedMakerNote(1000);
    dng_memory_stream ms(host.Allocator());
    // The byte order must be set before the length and offset below are put, as it decides how
    // Put_uint32 lays them out. The maker note's own "II" mark is written as plain characters and
    // is not affected.
    ms.SetBigEndian();
    // Six bytes for a five-letter word: the terminating NUL is part of the header. "MakN" on the
    // next line goes in without one.
    ms.Put("Adobe", 6);
    ms.Put("MakN", 4);
    // The length covers what follows it: 2 bytes of order mark, 4 bytes of offset and the note
    // itself, hence the 6. The offset put below is the same 1000 that cannedMakerNote was given,
    // so the two must change together.
    ms.Put_uint32(uint32_t(note.size() + 6));
    ms.Put("II", 2);
    ms.Put_uint32(1000);
    ms.Put(note.data(), uint32_t(note.size()));
    // Pads an odd-sized note to an even length. The pad byte is not counted in the length written
    // above.
    if (note.size() & 1)
        ms.Put_uint8(0);
    negative->SetPrivateData(ms.AsMemoryBlock(host.Allocator()));

    dng_preview_list previews;
    if (f.previews >= 1) {
        const QByteArray jpeg = jpegOf(320, 240);
        auto p = std::make_unique<dng_jpeg_preview>();
        // Points and rectangles here take the vertical value first, whereas jpegOf takes the width
        // first, so 320 by 240 appears as (240, 320).
        p->fPreviewSize = dng_point(240, 320);
        p->fYCbCrSubSampling = dng_point(2, 2);
        p->fCompressedData = host.Allocate(uint32_t(jpeg.size()));
        std::memcpy(p->fCompressedData->Buffer(), jpeg.constData(), size_t(jpeg.size()));
        previews.Append(std::move(p));
    }
    if (f.previews >= 2) {
        auto p = std::make_unique<dng_image_preview>();
        auto rgb = std::make_unique<dng_simple_image>(dng_rect(192, 256), 3, ttByte, host.Allocator());
        dng_pixel_buffer pb = rgb->GetPixelBuffer();
        // The sum is cut to its low 8 bits: row 191, column 255, channel 2 gives 701, stored as
        // 189. Each channel gets a different slope, so the three planes differ.
        for (int r = 0; r < 192; ++r)
            for (int c = 0; c < 256; ++c)
                for (int k = 0; k < 3; ++k)
                    *pb.DirtyPixel_uint8(r, c, uint32_t(k)) = uint8_t(r + c * k);
        p->fImage = std::move(rgb);
        previews.Append(std::move(p));
    }

    // The negative takes over the image here; the local pointer is empty afterwards, so the pixels
    // must have been filled in before this.
    negative->SetStage1Image(std::move(image));
    // The clone is taken after the orientation was set on the negative, so it carries that value
    // along. The EXIF is then replaced on the clone, which is the copy handed to the writer.
    auto metadata = negative->CloneInternalMetadata(host.Allocator());
    metadata->ResetExif(sampleExif());
    dng_file_stream stream(path.toUtf8().constData(), true);
    // The last argument asks for uncompressed output, the opposite sense of the field in Frame,
    // hence the negation.
    dng_image_writer().WriteDNG(host, stream, *negative, *metadata, &previews, dngVersion_1_4_0_0, !f.compressed);
    // Without this the target would not appear: the stream discards its data when it is destroyed
    // uncommitted.
    stream.Commit();
    return samples;
}

// Compares dcraw's output with the part of the full frame inside the active area; an empty area
// stands for the whole frame. For dng_rect(16, 32, 380, 560) the picture must be 528 by 364, and
// its first pixel is matched with row 16, column 32 of the written samples.
void expectActiveWindow(const QString &path, const Frame &f, const std::vector<uint16_t> &samples)
{
    const oracle::Pgm pgm = oracle::dcrawFrame(path);
    const dng_rect a = f.active.NotEmpty() ? f.active : dng_rect(f.height, f.width);
    EXPECT_EQ(pgm.width, int(a.W()));
    EXPECT_EQ(pgm.height, int(a.H()));
    EXPECT_TRUE(oracle::samplesMatch(pgm, {int(f.width), int(f.height), samples}, {a.t, a.l}))
        << path.toStdString();
}

// Each test gets a new fixture, so its files live in a folder of their own that is removed with
// it. The host is shared by the frames written within one test.
class DngWriterOracle : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    dng_host host;
};

TEST_F(DngWriterOracle, DcrawDecodesEveryLayoutBitExactly)
{
    REQUIRE_TOOL("dcraw");
    // Columns follow the order of Frame: width, height, active area, compressed, previews, full
    // range, seed. The two 256 by 256 rows share a seed, so the same samples pass through both the
    // compressed and the uncompressed path.
    const Frame cases[] = {
        // edge tiles on both sides, raw in IFD0
        {300, 280, {}, true, 0, false, 1},
        {300, 280, {}, false, 0, false, 2},
        // full 16-bit range (difference category 16), raw in a sub-IFD behind previews
        {520, 260, {}, true, 2, true, 3},
        {520, 260, {}, false, 1, true, 4},
        // active area with even and odd origin
        {600, 400, dng_rect(16, 32, 380, 560), true, 1, false, 5},
        {256, 256, dng_rect(1, 1, 255, 255), true, 0, false, 6},
        {256, 256, dng_rect(1, 1, 255, 255), false, 0, false, 6},
        // narrower than a tile, even and odd width; 22 is the smallest size dcraw accepts
        {22, 22, {}, true, 0, false, 7},
        {101, 40, {}, true, 0, true, 8},
    };
    int n = 0;
    for (const Frame &f : cases) {
        SCOPED_TRACE(testing::Message() << "case " << n);
        // The number is raised here, after the trace has used it, so "case 3" in a failure message
        // refers to frame3.dng.
        const QString path = dir.filePath(QString("frame%1.dng").arg(n++));
        const auto samples = writeFrame(path, f, host);
        expectActiveWindow(path, f, samples);
    }
}

TEST_F(DngWriterOracle, ExiftoolFindsNoFaultAndReadsTheValuesBack)
{
    REQUIRE_TOOL("exiftool");
    for (int previews = 0; previews <= 2; ++previews) {
        SCOPED_TRACE(previews);
        const QString path = dir.filePath(QString("v%1.dng").arg(previews));
        Frame f;
        f.previews = previews;
        // An 8-pixel border on all sides of the default 300 by 280 frame: 280 - 8 = 272 and 300 -
        // 8 = 292.
        f.active = dng_rect(8, 8, 272, 292);
        // A turned frame is fine here because tags are compared and not pixels; it must read back
        // as orientation 6.
        f.orientation = dng_orientation::Rotate90CW();
        writeFrame(path, f, host);
        const std::string report = oracle::exiftoolValidate(path);
        // The search is for exiftool's literal line, including the run of spaces that aligns its
        // columns, so the text must be kept exactly as it is.
        EXPECT_NE(report.find("Validate                        : OK"), std::string::npos) << report;
        EXPECT_EQ(report.find("Warning"), std::string::npos) << report;

        // The values are text as exiftool prints them, not as they were set: the exposure of 1/100
        // appears as 0.01 and the baseline exposure of 0.125 is rounded to 0.13.
        const std::map<std::string, std::string> want = {
            {"DNGVersion", "1 4 0 0"},
            {"DNGBackwardVersion", "1 1 0 0"},
            {"UniqueCameraModel", "Canon EOS R5"},
            {"ProfileName", "Embedded"},
            {"ColorMatrix1", "0.75 -0.125 -0.125 -0.125 0.75 -0.125 -0.125 -0.125 0.75"},
            {"BlackLevel", "2048 2049 2050 2051"},
            {"WhiteLevel", "15000"},
            {"Orientation", "6"},
            {"ExposureTime", "0.01"},
            {"DateTimeOriginal", "2024:05:06 07:08:09"},
            {"ModifyDate", "2024:05:06 07:08:09"},
            {"ActiveArea", "8 8 272 292"},
            {"BaselineExposure", "0.13"},
            {"OriginalRawFileName", "IMG_0001.CR2"},
            {"CanonImageType", "Canon EOS R5"},
        };
        QStringList names;
        for (const auto &w : want)
            names << QString::fromStdString(w.first);
        auto got = oracle::exiftoolTags(path, names);
        for (const auto &w : want)
            EXPECT_EQ(got[w.first], w.second) << w.first;
    }
}

TEST_F(DngWriterOracle, JpegPreviewBytesAreStoredUnchanged)
{
    REQUIRE_TOOL("exiftool");
    const QString path = dir.filePath("p.dng");
    Frame f;
    f.previews = 2;
    writeFrame(path, f, host);
    const std::string stored = oracle::exiftoolBinary(path, "PreviewImage").toStdString();
    // The expected bytes come from encoding the same picture again, with the size writeFrame uses
    // for its JPEG preview. Changing the size in one place alone would break the comparison.
    const QByteArray jpeg = jpegOf(320, 240);
    EXPECT_EQ(stored, jpeg.toStdString());
}

TEST(DngFileStream, FailedWritesLeaveNothingAndKeepTheOldFile)
{
    QTemporaryDir dir;
    dng_host host;
    const QString target = dir.filePath("keep.dng");
    {
        // The enclosing block closes the file, which flushes the old content to disk before the
        // stream opens the same path.
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old content");
    }
    // A write that fails after the stream is open: the negative holds no raw image.
    {
        // The stream leaves its block without a Commit, after both a direct Put and a failed
        // WriteDNG. The checks below show that neither reaches the target or stays behind as
        // another file.
        dng_file_stream stream(target.toUtf8().constData(), true);
        stream.Put("partial", 7);
        auto negative = host.Make_dng_negative();
        negative->SetModelName("X");
        dng_metadata metadata;
        EXPECT_THROW(dng_image_writer().WriteDNG(host, stream, *negative, metadata), dng_exception);
    }
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old content"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.dng"});

    // A folder that does not exist, and a file where a folder is expected.
    for (const QString &bad : {dir.filePath("missing/x.dng"), target + "/x.dng"}) {
        // The constructor itself must throw; merely reaching the line after it is a failure. Both
        // kinds of bad path have to end in the same error code.
        try {
            dng_file_stream stream(bad.toUtf8().constData(), true);
            ADD_FAILURE() << "opened " << bad.toStdString();
        } catch (const dng_exception &e) {
            EXPECT_EQ(e.ErrorCode(), dng_error_open_file);
        }
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.dng"});

    // A full device fails when the data is pushed out.
    if (QFile::exists("/dev/full")) {
        // Opening stands outside the try because it has to succeed. Put and Commit are both
        // inside, as the error may surface in either, depending on how much the stream buffers.
        dng_file_stream full("/dev/full", true);
        std::vector<uint8_t> block(100000, 1);
        try {
            full.Put(block.data(), uint32_t(block.size()));
            full.Commit();
            ADD_FAILURE() << "writing to /dev/full succeeded";
        } catch (const dng_exception &e) {
            EXPECT_EQ(e.ErrorCode(), dng_error_write_file);
        }
    }
}

TEST(DngFileStream, CommitReplacesTheTargetAtOnce)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("out.dng");
    // Creates an empty file: the temporary QFile closes it at the end of the statement. Its size
    // of 0 is what the check before Commit relies on.
    QFile(target).open(QIODevice::WriteOnly);
    std::string temp;
    {
        // A buffer of 16 bytes is far smaller than the data, so the writes and the jumps between
        // positions have to work across buffer boundaries.
        dng_file_stream stream(target.toUtf8().constData(), true, 16);
        std::vector<uint8_t> data(1000);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 7);
        stream.Put(data.data(), 500);
        stream.SetWritePosition(10);
        stream.Put("abc", 3);
        // Returns to the end of the first half. Without this the second half would continue at 13,
        // just after "abc", and the file would end up 513 bytes long instead of 1000.
        stream.SetWritePosition(500);
        stream.Put(data.data() + 500, 500);
        // Read while the stream is alive and still uncommitted; kept outside the block to check
        // afterwards that the path is gone.
        temp = stream.TempPath();
        EXPECT_EQ(QFileInfo(target).size(), 0); // untouched until commit
        stream.Commit();
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(temp)));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray got = f.readAll();
    ASSERT_EQ(got.size(), 1000);
    EXPECT_EQ(got.mid(10, 3), QByteArray("abc"));
    // The last byte is 999 * 7 = 6993, which leaves 81 in 8 bits.
    EXPECT_EQ(uint8_t(got[999]), uint8_t(999 * 7));

    dng_file_stream in(target.toUtf8().constData(), false, 16);
    EXPECT_EQ(in.Length(), 1000u);
    in.SetReadPosition(10);
    char abc[3];
    in.Get(abc, 3);
    EXPECT_EQ(std::string(abc, 3), "abc");
    // One byte is left at position 999 of 1000, so a two-byte read has to throw and not return
    // half a value.
    in.SetReadPosition(999);
    EXPECT_THROW(in.Get_uint16(), dng_exception);
}

// A file that cannot be opened gives the same empty result as an empty one, so callers compare
// with content that is not empty.
QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The text goes in without its terminating NUL. Exceptions from opening, writing or committing
// pass to the caller, which openErrorOf makes use of.
void writeAndCommit(const QString &target, const char *content)
{
    dng_file_stream stream(target.toUtf8().constData(), true);
    stream.Put(content, uint32_t(std::strlen(content)));
    stream.Commit();
}

// Gives the code of a dng_exception thrown anywhere in the body, so failures of Put and Commit are
// caught as well as those of opening. 0 means that the body ran through; exceptions of other types
// pass on to the test.
int openErrorOf(const std::function<void()> &body)
{
    try {
        body();
    } catch (const dng_exception &e) {
        return e.ErrorCode();
    }
    return 0;
}

TEST(DngFileStream, EveryNameTheFolderTakesCanBeWritten)
{
    // The named temporary, as on a file system without unnamed files.
    dng_file_stream_test_seams().refuseUnnamedFiles = true;
    // The seam is a process-wide flag. Resetting it in a destructor restores it on every way out
    // of the test, so that later tests do not inherit the named temporary.
    struct Restore { ~Restore() { dng_file_stream_test_seams().refuseUnnamedFiles = false; } } restore;
    QTemporaryDir dir;
    std::set<size_t> tempNameLengths;
    // 255 bytes is the usual limit for one name on Linux file systems, so a temporary name made by
    // lengthening the target's could not be created for the longest case. The 4 taken off below
    // makes room for ".dng".
    for (int length : {200, 238, 239, 255}) {
        const QString name = QString(length - 4, QLatin1Char('n')) + ".dng";
        const QString target = dir.filePath(name);
        {
            dng_file_stream stream(target.toUtf8().constData(), true);
            stream.Put("dng", 3);
            const QFileInfo temp(QString::fromStdString(stream.TempPath()));
            // The temporary has to lie in the target's folder, since a rename replaces a file in
            // one step only within one file system.
            EXPECT_EQ(temp.path(), dir.path());
            tempNameLengths.insert(size_t(temp.fileName().size()));
            stream.Commit();
        }
        EXPECT_EQ(contentOf(target), QByteArray("dng")) << length;
    }
    EXPECT_EQ(tempNameLengths.size(), 1u) << "the temporary name follows the target's length";
    // One file for each of the four lengths. Hidden files are listed too, so that a leftover
    // temporary with a leading dot would be counted.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

// Root may write any file, so read-only means what the mode bits say.
TEST(DngFileStream, ReadOnlyTargetIsNotReplacedAndOthersKeepTheirMode)
{
    QTemporaryDir dir;
    const QString locked = dir.filePath("locked.dng");
    writeAndCommit(locked, "old");
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // Here the refusal comes at opening, hence the open error. The case below passes that point
    // and must be refused by Commit with the write error instead.
    EXPECT_EQ(openErrorOf([&] { writeAndCommit(locked, "new"); }), dng_error_open_file);
    EXPECT_EQ(contentOf(locked), QByteArray("old"));

    // Made read-only while the new file is being written: still kept.
    const QString late = dir.filePath("late.dng");
    writeAndCommit(late, "old");
    EXPECT_EQ(openErrorOf([&] {
                  dng_file_stream stream(late.toUtf8().constData(), true);
                  stream.Put("new", 3);
                  // The order matters: the target is still writable when the stream opens and
                  // loses its write permission before Commit.
                  QFile::setPermissions(late, QFile::ReadOwner);
                  stream.Commit();
              }),
              dng_error_write_file);
    EXPECT_EQ(contentOf(late), QByteArray("old"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"late.dng", "locked.dng"}));

    const QString shared = dir.filePath("shared.dng");
    writeAndCommit(shared, "old");
    // Read and write for owner and group, nothing for others: a mode that the common umask of 022
    // would not give a new file, so a match shows that it was taken from the replaced one.
    const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup;
    ASSERT_TRUE(QFile::setPermissions(shared, mode));
    writeAndCommit(shared, "new");
    EXPECT_EQ(contentOf(shared), QByteArray("new"));
    // Qt also reports what the current user may do, as separate User bits that are not in the mode
    // set above. They are masked out before comparing.
    EXPECT_EQ(QFileInfo(shared).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), mode);
}

// A pipe is refused at once, whether read or written; should an open ever wait, the test opens
// the pipe's other end after a while so that it fails instead of hanging.
TEST(DngFileStream, PipesAreRefusedWithoutWaiting)
{
    QTemporaryDir dir;
    const std::string fifo = dir.filePath("pipe.dng").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    for (bool output : {false, true}) {
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            // Waits up to 100 * 50 ms, about five seconds, in short steps, so that a normal run
            // ends soon after done is set.
            for (int i = 0; i < 100 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (done)
                return;
            ADD_FAILURE() << "open waited on the pipe, output " << output;
            // On Linux, opening a pipe for both reading and writing does not wait and supplies
            // both ends at once, so this releases an open stuck in either direction.
            const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
            char sink[4096];
            // Keeps emptying the pipe so that a writer cannot block again on a full one; the
            // test's 200000 bytes exceed the default capacity of 64 KiB on Linux.
            while (!done)
                if (::read(fd, sink, sizeof sink) <= 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::close(fd);
        });
        EXPECT_EQ(openErrorOf([&] {
                      dng_file_stream stream(fifo.c_str(), output);
                      if (output) {
                          std::vector<uint8_t> block(200000, 1);
                          stream.Put(block.data(), uint32_t(block.size()));
                          stream.Commit();
                      }
                  }),
                  dng_error_open_file)
            << output;
        // Must come before the join: otherwise the watchdog would sit out its time and report a
        // wait that never happened.
        done = true;
        watchdog.join();
    }
    // QDir::System is needed for the listing to include the pipe itself, which is not a regular
    // file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList{"pipe.dng"});
}

TEST(DngMemoryStream, PagesLimitAndByteOrder)
{
    // With pages of 4 bytes, the 14 bytes written spread over four pages, so the joined block also
    // checks the seams between them.
    dng_memory_stream s(gDefaultDNGMemoryAllocator(), 4);
    s.SetBigEndian();
    s.Put_uint32(0x01020304);
    s.Put("abcdefghij", 10);
    auto block = s.AsMemoryBlock(gDefaultDNGMemoryAllocator());
    ASSERT_EQ(block->LogicalSize(), 14u);
    EXPECT_EQ(block->Buffer_uint8()[0], 1);
    EXPECT_EQ(block->Buffer_uint8()[3], 4);
    EXPECT_EQ(std::memcmp(block->Buffer_uint8() + 4, "abcdefghij", 10), 0);
    // The limit equals the length already written, which is allowed; the next single byte goes
    // over it.
    s.SetLengthLimit(14);
    EXPECT_THROW(s.Put_uint8(0), dng_exception);
}

// Counts the blocks a store asks for.
class CountingAllocator : public dng_memory_allocator
{
public:
    std::unique_ptr<dng_memory_block> Allocate(uint32_t size) override
    {
        ++blocks;
        return dng_memory_allocator::Allocate(size);
    }
    // A running total of requests; it does not go down when a block is released.
    int blocks = 0;
};

// Gives the same picture for the same arguments: a slope that repeats every 4000 steps plus noise
// of 0 to 63 from the top six bits of the state. The largest value is 2048 + 3999 + 63 = 6110, so
// the 16-bit cast loses nothing.
std::unique_ptr<dng_simple_image> noiseImage(uint32_t width, uint32_t height, uint32_t seed)
{
    auto image = std::make_unique<dng_simple_image>(dng_rect(height, width), 1, ttShort, gDefaultDNGMemoryAllocator());
    dng_pixel_buffer buf = image->GetPixelBuffer();
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c) {
            state = state * 1664525u + 1013904223u;
            buf.DirtyPixel_uint16(int32_t(r), int32_t(c))[0] = uint16_t(2048 + (r * 7 + c * 3) % 4000 + (state >> 26));
        }
    return image;
}

// Copies the tiles out, so that two stores can be compared by content however their blocks are
// laid out.
std::vector<std::vector<uint8_t>> tileBytes(const dng_tile_store &store)
{
    std::vector<std::vector<uint8_t>> tiles;
    for (uint32_t t = 0; t < store.Count(); ++t)
        tiles.emplace_back(store.Data(t), store.Data(t) + store.Size(t));
    return tiles;
}

// A store reused for the next image holds that image's tiles alone, in the blocks it kept, and
// gives the bytes a fresh store gives, on any number of threads.
TEST(DngTileStore, ReusedBlocksHoldTheNextImageExactly)
{
    const auto first = noiseImage(1300, 900, 1);  // edge tiles padded
    const auto second = noiseImage(1024, 768, 2); // tiles all inside
    CountingAllocator counting;
    dng_tile_store reused(counting);
    // The larger image goes first, so the blocks kept from it have room for the smaller one
    // encoded later.
    dng_image_writer::EncodeTiles(*first, 4, reused);
    const int firstBlocks = counting.blocks;
    EXPECT_GT(firstBlocks, 0);
    for (unsigned threads : {1u, 3u}) {
        dng_image_writer::EncodeTiles(*second, threads, reused);
        dng_tile_store fresh(gDefaultDNGMemoryAllocator());
        dng_image_writer::EncodeTiles(*second, 1, fresh);
        // Twelve is 4 across by 3 down with tiles 256 pixels square. Tiles left over from the
        // first image would raise the count.
        ASSERT_EQ(reused.Count(), 12u);
        EXPECT_EQ(tileBytes(reused), tileBytes(fresh)) << threads << " threads";
        // Every tile a whole lossless JPEG stream.
        for (uint32_t t = 0; t < reused.Count(); ++t) {
            // The start marker FF D8 and the end marker FF D9 take 4 bytes between them, so a real
            // stream is longer. The assertion also keeps the indexing from the end within the
            // tile.
            ASSERT_GT(reused.Size(t), 4u);
            EXPECT_EQ(reused.Data(t)[0], 0xFF);
            EXPECT_EQ(reused.Data(t)[1], 0xD8);
            EXPECT_EQ(reused.Data(t)[reused.Size(t) - 2], 0xFF);
            EXPECT_EQ(reused.Data(t)[reused.Size(t) - 1], 0xD9);
        }
    }
    // The later images fit the blocks kept: none is asked for more than threads would start.
    EXPECT_LE(counting.blocks, firstBlocks + 3);
    // Encoding the same image once more must not make the store grow, while at least one block has
    // to stay held for reuse.
    const size_t held = reused.HeldBytes();
    dng_image_writer::EncodeTiles(*second, 1, reused);
    EXPECT_LE(reused.HeldBytes(), held);
    EXPECT_GE(reused.HeldBytes(), dng_tile_store::kBlockSize);
}

// Cores lent while the tiles are encoded let threads join: the bytes stay those of one thread,
// the lender is asked no more than there are tiles to share, and every core is back at the end.
TEST(DngTileStore, CoresLentDuringTheEncodeJoinAndComeBack)
{
    const auto image = noiseImage(1300, 900, 3);
    dng_tile_store alone(gDefaultDNGMemoryAllocator());
    dng_image_writer::EncodeTiles(*image, 1, alone);

    struct Case { unsigned threads; int lendable; };
    // A lender that refuses at once, one that runs out after three, and one with more to give than
    // the encode should ask for.
    for (const Case c : {Case{1, 0}, Case{1, 3}, Case{2, 64}}) {
        // lent counts all loans made, out those not yet returned, and peak the most that were out
        // at one time.
        std::atomic<int> lent{0}, out{0}, peak{0};
        const auto lend = [&]() -> std::shared_ptr<void> {
            if (lent.load() >= c.lendable)
                return nullptr;
            ++lent;
            peak = std::max(peak.load(), ++out);
            // The shared pointer is the loan: its deleter counts the core back in when the last
            // copy goes. The int exists to make the pointer non-null, since null means that no
            // core was available.
            return std::shared_ptr<void>(new int(0), [&out](void *p) {
                delete static_cast<int *>(p);
                --out;
            });
        };
        dng_tile_store store(gDefaultDNGMemoryAllocator());
        dng_image_writer::EncodeTiles(*image, c.threads, store, lend);
        EXPECT_EQ(tileBytes(store), tileBytes(alone)) << c.threads << " + " << c.lendable;
        EXPECT_EQ(out.load(), 0) << "cores given back";
        // The encoding thread takes a share itself, so one loan fewer than there are tiles is
        // enough. For 24 tiles and 64 lendable cores the bound is 23.
        EXPECT_LE(lent.load(), std::min(c.lendable, int(store.Count()) - 1));
        EXPECT_LE(peak.load() + int(c.threads), int(store.Count()));
        if (c.lendable == 0)
            EXPECT_EQ(peak.load(), 0);
        else
            EXPECT_GE(lent.load(), 1) << "a lent core was taken";
    }
}

TEST(DngExif, ExposureTimeHalvingAndSnapping)
{
    // The last two numbers are the expected fraction. Zero and negative times give 0/0, the
    // invalid value, and 1/99.5 snaps to 1/100.
    struct Case { double seconds; uint32_t n, d; } cases[] = {
        {1.0 / 200, 1, 200}, {1.0 / 16000, 1, 16000}, {0.0, 0, 0}, {-1.0, 0, 0}, {15.0, 15, 1}, {1.0 / 99.5, 1, 100},
    };
    for (const auto &c : cases) {
        dng_exif exif;
        exif.SetExposureTime(c.seconds, true);
        EXPECT_EQ(exif.fExposureTime, dng_urational(c.n, c.d)) << c.seconds;
        EXPECT_EQ(exif.fShutterSpeedValue.IsValid(), c.d != 0);
    }
    dng_exif exif;
    exif.SetExposureTime(1.0 / 100);
    // The shutter speed is kept as the base-2 logarithm of the inverse time, here log2(100), about
    // 6.644.
    EXPECT_NEAR(exif.fShutterSpeedValue.As_real64(), std::log2(100.0), 1e-5);
    auto copy = exif.Clone();
    // Halving 1/100 must land on exactly 1/200 in the clone, while the original keeps its own
    // value.
    copy->SetExposureTime(copy->fExposureTime.As_real64() * 0.5);
    EXPECT_EQ(copy->fExposureTime, dng_urational(1, 200));
    EXPECT_EQ(exif.fExposureTime, dng_urational(1, 100));
}

TEST(DngValues, RationalsRectsAndMaps)
{
    dng_srational be;
    // 0.125 * 100 is 12.5, and halves round away from zero: 13 here and -13 for the negative value
    // below. The unsigned type turns a negative value into 0.
    be.Set_real64(0.125, 100);
    EXPECT_EQ(be.n, 13);
    be.Set_real64(-0.125, 100);
    EXPECT_EQ(be.n, -13);
    dng_urational u;
    u.Set_real64(-3.0, 100);
    EXPECT_EQ(u.n, 0u);

    try {
        // Arguments run top, left, bottom, right. The width would be 4294967295, which does not
        // fit a signed 32-bit value.
        dng_rect r(0, INT32_MIN, 10, INT32_MAX);
        ADD_FAILURE();
    } catch (const dng_exception &e) {
        EXPECT_EQ(e.ErrorCode(), dng_error_unknown);
        EXPECT_STREQ(e.what(), "Overflow in dng_rect constructor");
    }
    dng_rect wide;
    // Setting the sides directly goes past the constructor's check, so W() has to detect the
    // overflow itself. A right side left of the left one counts as width 0 and does not throw.
    wide.l = INT32_MIN;
    wide.r = INT32_MAX;
    EXPECT_THROW(wide.W(), dng_exception);
    wide.r = INT32_MIN;
    wide.l = 0;
    EXPECT_EQ(wide.W(), 0u);

    dng_hue_sat_map map;
    // Zero value divisions count as one, so the map holds 2 * 3 * 1 = 6 entries.
    map.SetDivisions(2, 3, 0);
    EXPECT_EQ(map.ValDivisions(), 1u);
    EXPECT_EQ(map.DeltasCount(), 6u);
    // At saturation index 0 the value scale is forced to 1, whatever is passed in; at index 1
    // below, the given 0.25 is kept.
    map.SetDelta(1, 0, 0, {5.0f, 1.5f, 0.25f});
    EXPECT_EQ(map.GetDelta(1, 0, 0).fValScale, 1.0f);
    map.SetDelta(1, 1, 0, {5.0f, 1.5f, 0.25f});
    EXPECT_EQ(map.GetDelta(1, 1, 0).fValScale, 0.25f);
    EXPECT_THROW(map.SetDelta(2, 0, 0, {}), dng_exception);
    // 65536 * 65536 * 2 is 2^33, which would wrap to 0 in 32 bits, so the size has to be checked
    // before it is used.
    EXPECT_THROW(map.SetDivisions(65536, 65536, 2), dng_exception);
    dng_hue_sat_map empty;
    EXPECT_THROW(empty.SetDelta(0, 0, 0, {}), dng_exception);
}

std::atomic<int> xmlParsersCreated{0};

TEST(DngXmp, InitialisesOnce)
{
    // Earlier tests in the same process may have initialised the kit already. Shutting it down
    // first makes the threads below compete for a real set-up, and the baseline count is taken
    // after that.
    dng_xmp_sdk::TerminateSDK();
    const int before = xmlParsersCreated;
    std::atomic<int> succeeded{0};
    std::vector<std::thread> callers;
    // Each call that returns true adds one, so a total of 8 means that no thread was turned away
    // while another was doing the set-up.
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&succeeded] { succeeded += dng_xmp_sdk::InitializeSDK(); });
    for (std::thread &t : callers)
        t.join();
    EXPECT_TRUE(dng_xmp_sdk::InitializeSDK());
    EXPECT_EQ(succeeded.load(), 8);
    EXPECT_TRUE(dng_xmp_sdk::IsInitialized());
    // The set-up's one piece of work, the XML parser check, ran once for nine calls.
    EXPECT_EQ(xmlParsersCreated - before, 1);
}

} // namespace

// Every XML parser the code of this program makes, counted on its way to expat.
extern "C" XML_Parser XML_ParserCreateNS(const XML_Char *encoding, XML_Char separator)
{
    using Create = XML_Parser (*)(const XML_Char *, XML_Char);
    // This definition in the program takes precedence over the one in a shared expat, and
    // RTLD_NEXT finds that next one; a plain lookup could return this function and recurse. The
    // static is initialised once even when several threads arrive together. The wrapper stands
    // outside the unnamed namespace because it needs external linkage to be found.
    static const Create create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "XML_ParserCreateNS"));
    ++xmlParsersCreated;
    return create(encoding, separator);
}
