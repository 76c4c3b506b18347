// exiftool, which shares nothing with our reader or our writer, reads the CR3 fixtures: it must
// find the same make, model, dates, sizes and white balance as our reader.

#include "cr3_fixture.h"
#include "korvel.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace cr3 = fixture::cr3;

namespace {

QJsonObject exiftoolJson(const QString &path)
{
    QProcess p;
    p.start("exiftool", {"-j", "-n", "-a", "-G1", "-ee", path});
    if (!p.waitForFinished(60000))
        return {};
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array().at(0).toObject();
}

} // namespace

TEST(Cr3Oracle, ExiftoolReadsWhatOurReaderReads)
{
    if (QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "exiftool is not installed (Debian package libimage-exiftool-perl)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const cr3::ColorDataPlace place : {cr3::ColorDataPlace::MakerNote, cr3::ColorDataPlace::TimedMetadata}) {
        const bool inMakerNote = place == cr3::ColorDataPlace::MakerNote;
        SCOPED_TRACE(inMakerNote ? "ColorData in CMT3" : "ColorData in CTMD");
        cr3::Options options;
        options.colorData = place;
        options.model = inMakerNote ? "EOS R" : "EOS R6 Mark II";
        options.thumbnail = inMakerNote ? cr3::Thumbnail::Jpeg : cr3::Thumbnail::Hevc;
        const cr3::Result r = cr3::build(options);
        const QString path = dir.filePath(inMakerNote ? "a.CR3" : "b.CR3");
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(reinterpret_cast<const char *>(r.file.data()), qint64(r.file.size()));
        out.close();

        Korvel reader;
        ASSERT_EQ(reader.open_file(path.toUtf8().constData()), KORVEL_SUCCESS);
        const korvel_data_t &d = reader.imgdata;
        const QJsonObject x = exiftoolJson(path);
        ASSERT_FALSE(x.isEmpty());
        EXPECT_EQ(x["File:FileType"].toString(), "CR3");
        EXPECT_EQ(x["IFD0:Make"].toString(), QString(d.idata.make));
        EXPECT_EQ(x["IFD0:Model"].toString(), QString(d.idata.make) + " " + d.idata.model);
        EXPECT_EQ(x["ExifIFD:DateTimeOriginal"].toString(), QString(d.other.datetime_original));
        EXPECT_EQ(x["ExifIFD:SerialNumber"].toString(), QString(d.idata.serial));
        EXPECT_EQ(x["ExifIFD:ISO"].toInt(), int(d.other.iso_speed));
        EXPECT_EQ(x["Canon:SensorWidth"].toInt(), d.sizes.raw_width);
        EXPECT_EQ(x["Canon:SensorHeight"].toInt(), d.sizes.raw_height);
        EXPECT_EQ(x["IFD0:ImageWidth"].toInt(), d.sizes.raw_inset_crops[0].width);
        EXPECT_EQ(x["IFD0:ImageHeight"].toInt(), d.sizes.raw_inset_crops[0].height);
        EXPECT_EQ(x["Canon:SensorLeftBorder"].toInt(), d.sizes.raw_inset_crops[0].left);
        const QString group = inMakerNote ? "Canon:" : "Track4:";
        const QString asShot = QString("%1 %2 %3 %4")
                                   .arg(d.color.wb_multipliers[0]).arg(d.color.wb_multipliers[1])
                                   .arg(d.color.wb_multipliers[3]).arg(d.color.wb_multipliers[2]);
        EXPECT_EQ(x[group + "WB_RGGBLevelsAsShot"].toString(), asShot);
        EXPECT_EQ(x[group + "SpecularWhiteLevel"].toInt(), d.color.specular_white);
        const QString black = QString("%1 %2 %3 %4")
                                  .arg(d.color.black + d.color.cblack[0]).arg(d.color.black + d.color.cblack[1])
                                  .arg(d.color.black + d.color.cblack[3]).arg(d.color.black + d.color.cblack[2]);
        EXPECT_EQ(x[group + "PerChannelBlackLevel"].toString(), black);
    }
}
