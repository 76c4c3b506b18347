// exiftool, which shares nothing with our reader or our writer, reads the CR3 fixtures: it must
// find the same make, model, dates, sizes and white balance as our reader.

#include "common/oracle.h"
#include "cr3_fixture.h"
#include "korvel.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace cr3 = fixture::cr3;

// Each pass builds a fixture in memory, writes it to a temporary file and has both readers open
// that same path, so a difference can only come from how they read it.
TEST(Cr3Oracle, ExiftoolReadsWhatOurReaderReads)
{
    if (!oracle::haveTool("exiftool"))
        GTEST_SKIP() << "exiftool is not installed (Debian package libimage-exiftool-perl)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const cr3::ColorDataPlace place : {cr3::ColorDataPlace::MakerNote, cr3::ColorDataPlace::TimedMetadata}) {
        const bool inMakerNote = place == cr3::ColorDataPlace::MakerNote;
        SCOPED_TRACE(inMakerNote ? "ColorData in CMT3" : "ColorData in CTMD");
        cr3::Options options;
        options.colorData = place;
        // Model and thumbnail kind change along with the ColorData place, so two passes cover both
        // places and both thumbnail kinds.
        options.model = inMakerNote ? "EOS R" : "EOS R6 Mark II";
        options.thumbnail = inMakerNote ? cr3::Thumbnail::Jpeg : cr3::Thumbnail::Hevc;
        const cr3::Result r = cr3::build(options);
        const QString path = dir.filePath(inMakerNote ? "a.CR3" : "b.CR3");
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(reinterpret_cast<const char *>(r.file.data()), qint64(r.file.size()));
        // Closing flushes QFile's buffer; both readers open the file by name and could otherwise
        // find it cut short.
        out.close();

        Korvel reader;
        ASSERT_EQ(reader.open_file(path.toUtf8().constData()), KORVEL_SUCCESS);
        const korvel_data_t &d = reader.imgdata;
        // -G1 gives the keys their group prefix, -a keeps duplicate tags, and -ee reaches into the
        // timed metadata, without which the second pass would have no Track4 values.
        const QJsonObject x = oracle::exiftoolAll(path, {"-a", "-G1", "-ee"}).json();
        // A missing key converts to 0 or an empty string, which could match a field our reader
        // left unset, so an empty result ends the test here.
        ASSERT_FALSE(x.isEmpty());
        EXPECT_EQ(x["File:FileType"].toString(), "CR3");
        EXPECT_EQ(x["IFD0:Make"].toString(), QString(d.idata.make));
        EXPECT_EQ(x["IFD0:Model"].toString(), QString(d.idata.make) + " " + d.idata.model);
        EXPECT_EQ(x["ExifIFD:DateTimeOriginal"].toString(), QString(d.other.datetime_original));
        EXPECT_EQ(x["ExifIFD:SerialNumber"].toString(), QString(d.idata.serial));
        EXPECT_EQ(x["ExifIFD:ISO"].toInt(), int(d.other.iso_speed));
        EXPECT_EQ(x["Canon:SensorWidth"].toInt(), d.sizes.raw_width);
        EXPECT_EQ(x["Canon:SensorHeight"].toInt(), d.sizes.raw_height);
        // IFD0 states the size of the cropped picture, not of the whole sensor, so it is held
        // against the inset crop.
        EXPECT_EQ(x["IFD0:ImageWidth"].toInt(), d.sizes.raw_inset_crops[0].width);
        EXPECT_EQ(x["IFD0:ImageHeight"].toInt(), d.sizes.raw_inset_crops[0].height);
        EXPECT_EQ(x["Canon:SensorLeftBorder"].toInt(), d.sizes.raw_inset_crops[0].left);
        const QString group = inMakerNote ? "Canon:" : "Track4:";
        // Our colour indices run R, G, B, second G, while the tag lists R, G, G, B; hence index 3
        // comes before index 2.
        const QString asShot = QString("%1 %2 %3 %4")
                                   .arg(d.color.wb_multipliers[0]).arg(d.color.wb_multipliers[1])
                                   .arg(d.color.wb_multipliers[3]).arg(d.color.wb_multipliers[2]);
        EXPECT_EQ(x[group + "WB_RGGBLevelsAsShot"].toString(), asShot);
        EXPECT_EQ(x[group + "SpecularWhiteLevel"].toInt(), d.color.specular_white);
        // The tag holds whole levels, ours a common level plus an excess per colour: black 2047
        // with cblack 0, 1, 2, 1 gives "2047 2048 2048 2049".
        const QString black = QString("%1 %2 %3 %4")
                                  .arg(d.color.black + d.color.cblack[0]).arg(d.color.black + d.color.cblack[1])
                                  .arg(d.color.black + d.color.cblack[3]).arg(d.color.black + d.color.cblack[2]);
        EXPECT_EQ(x[group + "PerChannelBlackLevel"].toString(), black);
    }
}

TEST(Cr3Tools, RawfixtureWritesAndRawdumpReadsBothFrames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("IMG_0001.CR3");
    int status = 0;
    oracle::runTool("rawfixture", {"cr3", file, "--frames", "2", "--seed", "5", "--thumbnail", "hevc"}, &status);
    ASSERT_EQ(status, 0);
    const QByteArray info = oracle::runTool("rawdump", {file, "--info"}, &status);
    ASSERT_EQ(status, 0) << info.constData();
    // The newline ends each value, so "model: EOS R5" cannot pass on a longer name such as "EOS R5
    // Mark II".
    for (const char *line : {"make: Canon\n", "model: EOS R5\n", "frames: 2\n", "decoder: crxLoadRaw()\n",
                             "raw size: 1152 x 592\n", "thumbnail format: 6\n"})
        EXPECT_TRUE(info.contains(line)) << line;

    // Must describe the same file as the rawfixture arguments above, since the samples expected of
    // rawdump come from this second build.
    cr3::Options options;
    options.seed = 5;
    options.thumbnail = cr3::Thumbnail::Hevc;
    const cr3::Result expected = cr3::build(options);
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        const oracle::Pgm pgm = oracle::rawdumpFrame(file, frame);
        EXPECT_EQ(pgm.width, 1152);
        EXPECT_EQ(pgm.height, 592);
        EXPECT_TRUE(oracle::samplesMatch(pgm, {1152, 592, expected.frames[frame]}));
    }

    // A C-RAW file is identified, but its frame is refused with a one-line message.
    const QString craw = dir.filePath("craw.CR3");
    oracle::runTool("rawfixture", {"cr3", craw, "--craw"}, &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(oracle::runTool("rawdump", {craw, "--info"}, &status).contains("model: EOS R5\n"));
    EXPECT_EQ(status, 0);
    const QByteArray refused = oracle::runTool("rawdump", {craw, "--frame", "0", "--pgm", dir.filePath("x.pgm")}, &status);
    EXPECT_NE(status, 0);
    // Exactly one newline: a silent failure would count 0, a longer report more than 1.
    EXPECT_EQ(refused.count('\n'), 1) << refused.constData();
}
