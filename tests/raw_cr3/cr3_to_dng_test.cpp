// A CR3 file from our fixture writer through the whole conversion path: EXIF records from the
// embedded blocks, the maker note (CMT3) as DNG private data, the dual-pixel frame as a DNG; then
// exiftool and dcraw read the DNG.

#include "frame_values_support.h"
#include "common/oracle.h"

#include "cr3_fixture.h"
#include "engine/dng/frame_writer.h"
#include "engine/raw/korvel_exif.h"
#include "engine/raw_frame.h"
#include "engine/source_exif.h"

#include "dng_exif.h"
#include "dng_host.h"
#include "dng_image.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>

// Opening must succeed before the metadata is read, and unpacking before the raw plane is copied,
// so both calls are asserted and a failure ends the test there.
TEST(Cr3ToDng, ExifMakerNoteAndDualPixelFrameSurviveTheTrip)
{
    if (!oracle::haveTool("exiftool") || !oracle::haveTool("dcraw"))
        GTEST_SKIP() << "dcraw and exiftool are needed (scripts/install-deps installs them)";
    QTemporaryDir dir;
    const fixture::cr3::Result fixture = fixture::cr3::build(fixture::cr3::Options());
    // The inner scope destroys the QFile, which flushes and closes it, before the reader opens the
    // same path.
    const QString source = dir.filePath("IMG_0001.CR3");
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char *>(fixture.file.data()), qint64(fixture.file.size()));
    }

    Korvel_EXIF reader(0);
    // The selector counts from zero: 1 picks the second frame, the one compared with
    // fixture.frames[1] at the end.
    reader.imgdata.params.frame_selector = 1;
    ASSERT_EQ(reader.open_file(source.toUtf8().constData()), 0);
    // Declared before exif and image so that it is destroyed after them; the image takes its
    // memory from this host's allocator.
    dng_host host;
    SourceExif exif;
    startEmptyExif(exif);
    readCr3Exif(reader, host, exif);
    // Stops here on a null pointer, since the checks below dereference exif.first.
    ASSERT_TRUE(exif.first && exif.second);
    // The Exif block names no make: make and model come from the IFD0 block.
    EXPECT_EQ(exif.first->fMake.Text(), fixture.facts.make);
    // The fixture's model fact leaves out the make, hence the prefix here and the joined key
    // further down.
    EXPECT_EQ(exif.first->fModel.Text(), "Canon " + fixture.facts.model);
    ASSERT_EQ(reader.unpack(), 0);

    const korvel_sizes_t &s = reader.imgdata.sizes;
    // Covers the whole raw area, margins included, as one plane of 16-bit samples; dng_rect takes
    // height before width.
    std::unique_ptr<dng_image> image =
        std::make_unique<dng_simple_image>(dng_rect(s.raw_height, s.raw_width), 1, ttShort, host.Allocator());
    // The buffer refers to the image's own storage, so the rows copied through it land in the
    // image. Its fRowStep counts samples, while raw_pitch counts bytes.
    dng_pixel_buffer buf = static_cast<dng_simple_image &>(*image).GetPixelBuffer();
    const RawPlane plane{reader.imgdata.rawdata.raw_plane, s.raw_pitch, s.raw_width, s.raw_height};
    copyRawRows(plane, buf.DirtyPixel_uint16(0, 0), buf.fRowStep, false, nullptr,
                [&reader](int r, int c) { return reader.COLOR(r, c); });
    const RawGeometry geometry = rawGeometryOf(reader);
    const QString out = dir.filePath("IMG_0001-2.dng");
    const std::string key = fixture.facts.make + " " + fixture.facts.model;
    const FrameDngValues dng = plainFrameValues(reader, out, "IMG_0001.CR3", key, geometry);
    writeFrameDng(dng, image, exif.second, host);

    EXPECT_TRUE(oracle::validatesClean(out)) << oracle::exiftoolValidate(out);
    // With -G1 each key carries its group, such as "IFD0:Make". Warning is requested so that its
    // absence can be checked below.
    auto t = oracle::exiftoolTags(out, {"Make", "Model", "DateTimeOriginal", "ISO", "CanonImageType",
                                        "CanonFirmwareVersion", "SensorWidth", "WB_RGGBLevelsAsShot", "Warning"},
                                  {"-G1"});
    EXPECT_EQ(t["IFD0:Make"], "Canon");
    EXPECT_EQ(t["IFD0:Model"], "Canon EOS R5");
    EXPECT_EQ(t["ExifIFD:DateTimeOriginal"], fixture.facts.dateTimeOriginal);
    EXPECT_EQ(t["ExifIFD:ISO"], "400");
    // Decoded from the private data, out-of-line values included: the offset base is right.
    EXPECT_EQ(t["Canon:CanonImageType"], "Canon EOS R5");
    EXPECT_EQ(t["Canon:CanonFirmwareVersion"], "Firmware Version 1.8.1");
    EXPECT_EQ(t["Canon:SensorWidth"], "1152");
    EXPECT_EQ(t["Canon:WB_RGGBLevelsAsShot"], "2066 1024 1024 1577");
    EXPECT_EQ(t.count("ExifTool:Warning"), 0u) << t["ExifTool:Warning"];

    // A crop width of zero means there is no crop, and the margins give the corner instead.
    const int32_t left = geometry.cropWidth ? geometry.cropLeft : geometry.leftMargin;
    const int32_t top = geometry.cropWidth ? geometry.cropTop : geometry.topMargin;
    // The corner is passed row first, then column.
    EXPECT_TRUE(oracle::samplesMatch(oracle::dcrawFrame(out), {s.raw_width, s.raw_height, fixture.frames[1]}, {top, left}));
}
