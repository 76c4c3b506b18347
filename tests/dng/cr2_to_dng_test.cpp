// A CR2 file from the fixture writer, read by our raw reader and the kit's TIFF parser, written
// as a DNG and read back by dcraw and exiftool.
#include "frame_values_support.h"
#include "common/oracle.h"

#include "cr2/cr2_fixture.h"
#include "engine/dng/frame_writer.h"
#include "engine/raw/korvel_exif.h"

#include "dng_exif.h"
#include "dng_file_stream.h"
#include "dng_host.h"
#include "dng_image.h"
#include "dng_info.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>

namespace {

// The source is read twice: the kit's parser gives the EXIF record, the raw reader the samples and
// the maker note. Both meet in writeFrameDng.
TEST(Cr2ToDng, SourceExifMakerNoteAndSecondFrameSurviveTheTrip)
{
    if (!oracle::haveTool("exiftool") || !oracle::haveTool("dcraw"))
        GTEST_SKIP() << "dcraw and exiftool are needed (scripts/install-deps installs them)";
    QTemporaryDir dir;
    Cr2FixtureOptions options;
    Cr2Fixture fixture;
    std::string error;
    ASSERT_TRUE(makeCr2Fixture(options, fixture, error)) << error;
    const QString source = dir.filePath("IMG_0001.CR2");
    {
        // The block closes the file, and so flushes it, before either reader opens it by its path.
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char *>(fixture.file.data()), qint64(fixture.file.size()));
    }

    // The EXIF record, as the conversion reads it from a CR2 file.
    dng_host host;
    std::unique_ptr<dng_exif> exif;
    {
        dng_file_stream stream(source.toStdWString().c_str(), false, 8192);
        dng_info info;
        info.Parse(host, stream);
        // Moved out so that the record outlives info, which ends with this block.
        exif = std::move(info.fExif);
    }
    ASSERT_TRUE(exif);
    EXPECT_EQ(exif->fMake.Text(), fixture.make);
    EXPECT_EQ(exif->fModel.Text(), fixture.fullModel);
    EXPECT_EQ(exif->fDateTime.EncodeExif().Text(), fixture.dateTime);
    EXPECT_EQ(exif->fExposureTime, dng_urational(1, 125));
    auto second = exif->Clone();
    // 1/125 s is 0.008, halved 0.004: the value exiftool has to report below. The source's own
    // exposure would show as 0.008, so the check tells the two records apart.
    second->SetExposureTime(second->fExposureTime.As_real64() * 0.5);

    // The second frame through the raw reader.
    Korvel_EXIF reader(0);
    // Counted from 0, so 1 is the second frame, the one compared with fixture.frames.at(1) at the
    // end.
    reader.imgdata.params.frame_selector = 1;
    ASSERT_EQ(reader.open_file(source.toUtf8().constData()), 0);
    ASSERT_EQ(reader.unpack(), 0);
    const korvel_sizes_t &s = reader.imgdata.sizes;
    std::unique_ptr<dng_image> image =
        std::make_unique<dng_simple_image>(dng_rect(s.raw_height, s.raw_width), 1, ttShort, host.Allocator());
    dng_pixel_buffer buf = static_cast<dng_simple_image &>(*image).GetPixelBuffer();
    // Rows in the raw plane start raw_pitch bytes apart, which can be more than the raw_width * 2
    // bytes of samples in each, so every row is copied by itself. The byte pointer keeps the pitch
    // from being scaled by the sample size.
    for (int r = 0; r < s.raw_height; ++r)
        std::memcpy(buf.DirtyPixel_uint16(r, 0),
                    reinterpret_cast<const uint8_t *>(reader.imgdata.rawdata.raw_plane) + size_t(r) * s.raw_pitch,
                    size_t(s.raw_width) * 2);
    // The image holds the whole raw frame, margins included, so the visible part is described
    // separately by its offset and size.
    RawGeometry geometry;
    geometry.rawWidth = s.raw_width;
    geometry.rawHeight = s.raw_height;
    geometry.topMargin = s.top_margin;
    geometry.leftMargin = s.left_margin;
    geometry.visibleWidth = s.width;
    geometry.visibleHeight = s.height;
    // Stops here when the reader found no maker note, rather than at the Canon tags further down.
    ASSERT_GT(reader.exifStore.makerNote.size(), 1);

    const QString out = dir.filePath("IMG_0001-2.dng");
    const std::string key = fixture.make + " " + options.model;
    const FrameDngValues dng = plainFrameValues(reader, out, "IMG_0001.CR2", key, geometry);
    writeFrameDng(dng, image, second, host);

    EXPECT_TRUE(oracle::validatesClean(out)) << oracle::exiftoolValidate(out);
    // With -G1 exiftool puts the group before each name, hence keys such as IFD0:Make and
    // Canon:CanonImageType.
    auto t = oracle::exiftoolTags(out, {"Make", "Model", "DateTimeOriginal", "ISO", "ExposureTime", "CanonModelID",
                                        "CanonFirmwareVersion", "CanonImageType", "BlackLevel", "CFAPattern2"},
                                  {"-G1"});
    EXPECT_EQ(t["IFD0:Make"], fixture.make);
    EXPECT_EQ(t["IFD0:Model"], fixture.fullModel);
    EXPECT_EQ(t["ExifIFD:DateTimeOriginal"], fixture.dateTimeOriginal);
    EXPECT_EQ(t["ExifIFD:ISO"], std::to_string(fixture.iso));
    EXPECT_EQ(t["ExifIFD:ExposureTime"], "0.004");
    EXPECT_EQ(t["Canon:CanonImageType"], fixture.fullModel) << "maker note decoded from the private data";
    EXPECT_EQ(t["Canon:CanonFirmwareVersion"], "Firmware Version 1.0.4");
    // Colour codes are 0 red, 1 green, 2 blue: a row of R G above a row of G B.
    EXPECT_EQ(t["IFD0:CFAPattern2"], "0 1 1 2");
    // Black levels R, G1 / G2, B as the fixture stored them per position.
    EXPECT_EQ(t["IFD0:BlackLevel"], std::to_string(fixture.black[0]) + " " + std::to_string(fixture.black[1]) + " " +
                                        std::to_string(fixture.black[2]) + " " + std::to_string(fixture.black[3]));

    const oracle::Pgm pgm = oracle::dcrawFrame(out);
    EXPECT_EQ(pgm.width, s.width);
    EXPECT_EQ(pgm.height, s.height);
    // The fixture's frame has the full size while the PGM has only the visible one, so the
    // margins, top before left, go along as the offset between them.
    EXPECT_TRUE(oracle::samplesMatch(pgm, {options.width, options.height, fixture.frames.at(1)},
                                     {s.top_margin, s.left_margin}));
}

} // namespace
