// Independent oracles: dcraw decodes our fixtures to the samples our reader returns, and
// exiftool reads the same camera, dates and white balance.

#include "common/oracle.h"
#include "cr2_test_support.h"
#include "engine/raw/korvel_exif.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Checks the reader against dcraw and exiftool on the same generated files. The rawfixture tool
// writes a CR2 to a temporary path; samples come back through rawdump and dcraw, metadata through
// Korvel_EXIF and exiftool, and the two sides must agree. Both comparisons are skipped where the
// outside program is missing. The last test needs only rawfixture and rawdump, and checks what
// rawdump prints and how it exits for a good file, a missing frame, a full device and a cut file.
QString qs(const std::string &s) { return QString::fromStdString(s); }

TEST(Cr2Oracle, DcrawDecodesTheSameSamples)
{
    if (!oracle::haveTool("dcraw"))
        GTEST_SKIP() << "dcraw is not installed";
    struct Case {
        const char *args;
        int frames;
    };
    // The arguments are split at single spaces, so none may contain one, and frames must equal the
    // number after --frames. In the last case 2 slices of 360 and one of 368 make the default
    // width of 1088.
    const std::vector<Case> cases = {
        {"--frames 2", 2},
        {"--frames 1 --components 4 --seed 7", 1},
        {"--frames 1 --layout plain --slices none --width 1024 --height 512", 1},
        {"--frames 2 --slices 2,360,368 --seed 3", 2},
    };
    int index = 0;
    for (const Case &c : cases) {
        const std::string file = tempPath("oracle" + std::to_string(index++) + ".CR2");
        int status = -1;
        oracle::runTool("rawfixture", QStringList{"cr2", qs(file)} + QString(c.args).split(' '), &status);
        ASSERT_EQ(status, 0) << c.args;
        for (int frame = 0; frame < c.frames; ++frame) {
            const oracle::Pgm ours = oracle::rawdumpFrame(qs(file), frame), theirs = oracle::dcrawFrame(qs(file), frame);
            // Two empty decodes would match each other, so a floor is set: 1024 x 512 is the
            // smallest case's frame, 524288 samples, while the default 1088 x 560 has 609280.
            EXPECT_GE(ours.samples.size(), 1024u * 512u);
            EXPECT_EQ(ours.width, theirs.width) << c.args << " frame " << frame;
            EXPECT_EQ(ours.height, theirs.height) << c.args << " frame " << frame;
            EXPECT_TRUE(oracle::samplesMatch(ours, theirs)) << c.args << " frame " << frame;
        }
        std::remove(file.c_str());
    }
}

TEST(Cr2Oracle, ExiftoolReadsTheSameMetadata)
{
    if (!oracle::haveTool("exiftool"))
        GTEST_SKIP() << "exiftool is not installed";
    const std::string file = tempPath("exiftool.CR2");
    int status = -1;
    oracle::runTool("rawfixture", {"cr2", qs(file), "--seed", "11", "--orientation", "6"}, &status);
    ASSERT_EQ(status, 0);
    // -G1 puts the group before each name, as in IFD0:Make, which the lookups below rely on; -a
    // keeps tags that occur more than once.
    const QJsonObject tags = oracle::exiftoolAll(qs(file), {"-a", "-G1"}).json();
    ASSERT_FALSE(tags.isEmpty());

    Korvel_EXIF raw(0);
    ASSERT_EQ(raw.open_file(file.c_str()), 0);
    const korvel_data_t &d = raw.imgdata;
    EXPECT_EQ(tags["IFD0:ModifyDate"].toString(), raw.exifStore.tags.value(306).text);
    EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"].toString(), raw.exifStore.tags.value(36867).text);
    EXPECT_EQ(tags["ExifIFD:CreateDate"].toString(), raw.exifStore.tags.value(36868).text);
    const std::string validate = oracle::exiftoolValidate(qs(file));
    EXPECT_NE(validate.find("Validate                        : OK"), std::string::npos) << validate;
    EXPECT_EQ(tags["IFD0:Make"].toString(), QString(d.idata.make));
    // The file's Model repeats the make; the reader keeps the two apart, as "Canon" and "EOS 5D
    // Mark IV".
    EXPECT_EQ(tags["IFD0:Model"].toString(), QString("%1 %2").arg(d.idata.make, d.idata.model));
    EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"].toString(), QString(d.other.datetime_original));
    // exiftool writes an all-digit serial as a JSON number, for which toString() alone gives an
    // empty string; going through QVariant handles both forms.
    EXPECT_EQ(tags["ExifIFD:SerialNumber"].toVariant().toString(), QString(d.idata.serial));
    EXPECT_EQ(tags["ExifIFD:ISO"].toDouble(), double(d.other.iso_speed));
    EXPECT_EQ(tags["IFD0:Orientation"].toInt(), 6);
    EXPECT_EQ(d.sizes.flip, 6);
    EXPECT_EQ(tags["Canon:SensorWidth"].toInt(), d.sizes.raw_width);
    EXPECT_EQ(tags["Canon:SensorLeftBorder"].toInt(), d.sizes.left_margin);
    // The border is the last row inside the image, not the one after it: a top margin of 40 and a
    // height of 100 would give 139.
    EXPECT_EQ(tags["Canon:SensorBottomBorder"].toInt(), d.sizes.top_margin + d.sizes.height - 1);
    EXPECT_EQ(tags["Canon:SpecularWhiteLevel"].toInt(), d.color.specular_white);
    // RGGB in the file; our multipliers are R, G, B, second G.
    const QStringList asShot = tags["Canon:WB_RGGBLevelsAsShot"].toString().split(' ');
    ASSERT_EQ(asShot.size(), 4);
    EXPECT_EQ(asShot[0].toFloat(), d.color.wb_multipliers[0]);
    EXPECT_EQ(asShot[1].toFloat(), d.color.wb_multipliers[1]);
    EXPECT_EQ(asShot[2].toFloat(), d.color.wb_multipliers[3]);
    EXPECT_EQ(asShot[3].toFloat(), d.color.wb_multipliers[2]);
    const QStringList black = tags["Canon:PerChannelBlackLevel"].toString().split(' ');
    ASSERT_EQ(black.size(), 4);
    // The reader splits a black level into a common part and one per channel, and only their sum
    // equals the file's value, as 500 + 12 for 512. The file's last channel is blue, which the
    // reader keeps at index 2.
    EXPECT_EQ(black[0].toInt(), d.color.black + d.color.cblack[0]);
    EXPECT_EQ(black[3].toInt(), d.color.black + d.color.cblack[2]);

    // The thumbnail is the IFD0 preview, byte for byte.
    ASSERT_EQ(raw.unpack_thumb(), 0);
    const QByteArray preview = oracle::exiftoolBinary(qs(file), "PreviewImage");
    ASSERT_EQ(size_t(preview.size()), size_t(d.thumbnail.length));
    EXPECT_EQ(std::memcmp(preview.data(), d.thumbnail.data, preview.size()), 0);
    std::remove(file.c_str());
}

TEST(Cr2Oracle, RawdumpInfoAndFailureMessage)
{
    const std::string file = tempPath("dump.CR2");
    int status = -1;
    oracle::runTool("rawfixture", {"cr2", qs(file), "--frames", "1"}, &status);
    ASSERT_EQ(status, 0);
    const std::string info = oracle::runTool("rawdump", {qs(file), "--info"}, &status).toStdString();
    EXPECT_EQ(status, 0);
    // The newline in each text ends the value, so "frames: 1" does not match "frames: 12".
    for (const char *line : {"make: Canon\n", "model: EOS 5D Mark IV\n", "frames: 1\n",
                             "decoder: lossless_jpeg_load_raw()\n", "raw size: 1088 x 560\n", "thumbnail format: 1\n"})
        EXPECT_NE(info.find(line), std::string::npos) << line << info;
    const std::string failure =
        oracle::runTool("rawdump", {qs(file), "--frame", "1", "--pgm", "/dev/null"}, &status).toStdString();
    EXPECT_NE(status, 0);
    EXPECT_NE(failure.find("the selected frame does not exist (-5): frame 1 asked for, the file holds 1"),
              std::string::npos) << failure;
    EXPECT_EQ(std::count(failure.begin(), failure.end(), '\n'), 1);
    // Writes to /dev/full fail for lack of space, so a rawdump that ignored write errors would
    // exit with 0 here.
    oracle::runTool("rawdump", {qs(file), "--frame", "0", "--pgm", "/dev/full"}, &status);
    EXPECT_NE(status, 0);
    // A refused file: the code, its text and the check that failed, on one line.
    ASSERT_EQ(truncate(file.c_str(), 20000), 0);
    const std::string refused = oracle::runTool("rawdump", {qs(file), "--info"}, &status).toStdString();
    EXPECT_NE(status, 0);
    EXPECT_NE(refused.find("damaged or truncated raw data (-3): raw strip at "), std::string::npos) << refused;
    EXPECT_NE(refused.find("runs past the end of the 20000-byte file"), std::string::npos) << refused;
    EXPECT_EQ(std::count(refused.begin(), refused.end(), '\n'), 1);
    std::remove(file.c_str());
}

} // namespace
