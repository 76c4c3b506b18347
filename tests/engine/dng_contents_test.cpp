// What a conversion writes into each DNG, through the real controller and its workers, read back
// by exiftool and dcraw: CR2 and CR3 sources, one frame and both, the exposure halved or not.
// Every expected value is worked out here from the fixture's own facts (ISO, levels, white
// balance, orientation, borders, thumbnail) by the documented rules.

#include "common/oracle.h"
#include "conversion_run.h"

#include "cr2/cr2_fixture.h"
#include "cr3_fixture.h"
#include "engine/progress_codes.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The per-model values of the camera tables at the fixtures' ISO 400: the exposure offset, and
// the white-balance preset the calibration compares with its reference multipliers (R, G, B).
struct ModelFacts
{
    const char *model;
    float offsetAtIso400;
    int preset;
    float reference[3];
};

const ModelFacts kModels[] = {
    {"EOS 5D Mark IV", 0.23f, 11, {2.251f, 1.0f, 1.2295f}},
    {"EOS R5", -0.05f, 1, {1.9249f, 1.0f, 1.8681f}},
    {"EOS R6 Mark II", 0.35f, 1, {1.8927f, 1.0f, 1.4971f}},
};

const ModelFacts &modelFacts(const std::string &model)
{
    for (const ModelFacts &m : kModels)
        if (model == m.model)
            return m;
    ADD_FAILURE() << "no table values for " << model;
    return kModels[0];
}

enum class Format { Cr2, Cr3 };

// One source as its fixture writer made it.
struct Source
{
    QString path, name;
    std::string model, dateTime, dateTimeOriginal;
    int iso = 0;
    int black[4] = {};            // R, G1, G2, B
    int specularWhite = 0;
    int asShot[4] = {};           // R, G1, G2, B
    int daylight[4] = {}, shade[4] = {};
    int orientation = 1;          // the EXIF value
    uint32_t exposureN = 0, exposureD = 0;
    int activeTop = 0, activeLeft = 0, activeBottom = 0, activeRight = 0; // bottom, right exclusive
    int width = 0, height = 0;
    std::vector<uint16_t> frames[2];
    QByteArray thumbnail;         // the JPEG the reader takes as the thumbnail
};

struct Case
{
    const char *what;
    Format format;
    quint32 options;
    std::string model;
    int orientation;              // CR2 only; the CR3 fixture records 6
    uint32_t exposureN, exposureD; // 0: the fixture's own
    bool timedColorData;          // CR3: the colour data in the CTMD track
};

// Replaces the source's one ExposureTime value (a little-endian RATIONAL).
bool replaceRational(std::vector<uint8_t> &file, uint32_t n, uint32_t d, uint32_t newN, uint32_t newD)
{
    uint8_t from[8], to[8];
    for (int i = 0; i < 4; ++i) {
        from[i] = uint8_t(n >> (8 * i));
        from[4 + i] = uint8_t(d >> (8 * i));
        to[i] = uint8_t(newN >> (8 * i));
        to[4 + i] = uint8_t(newD >> (8 * i));
    }
    std::vector<size_t> found;
    for (size_t i = 0; i + 8 <= file.size(); ++i)
        if (std::memcmp(&file[i], from, 8) == 0)
            found.push_back(i);
    if (found.size() != 1)
        return false;
    std::memcpy(&file[found[0]], to, 8);
    return true;
}

// The dates, ISO, levels and white balance, which both fixture writers record alike.
template <typename Facts, typename Level>
void takeLevels(Source &s, const Facts &f, const Level (&asShot)[4], const Level (&daylight)[4], const Level (&shade)[4])
{
    s.dateTime = f.dateTime;
    s.dateTimeOriginal = f.dateTimeOriginal;
    s.iso = f.iso;
    std::copy(f.black, f.black + 4, s.black);
    s.specularWhite = f.specularWhite;
    std::copy(asShot, asShot + 4, s.asShot);
    std::copy(daylight, daylight + 4, s.daylight);
    std::copy(shade, shade + 4, s.shade);
}

Source makeSource(const Case &c, const QString &path)
{
    Source s;
    s.path = path;
    s.name = QFileInfo(path).fileName();
    s.model = c.model;
    std::vector<uint8_t> file;
    if (c.format == Format::Cr2) {
        Cr2FixtureOptions o;
        o.model = c.model;
        o.orientation = c.orientation;
        Cr2Fixture f;
        std::string error;
        EXPECT_TRUE(makeCr2Fixture(o, f, error)) << error;
        file = f.file;
        takeLevels(s, f, f.asShot, f.daylight, f.shade);
        s.orientation = c.orientation;
        s.exposureN = 1;
        s.exposureD = 125;
        // SensorInfo borders, inclusive: the visible area, the reader's inset crop.
        s.activeTop = f.top;
        s.activeLeft = f.left;
        s.activeBottom = f.bottom + 1;
        s.activeRight = f.right + 1;
        s.width = o.width;
        s.height = o.height;
        s.frames[0] = f.frames.at(0);
        s.frames[1] = f.frames.at(1);
        // The IFD0 preview is the CR2 thumbnail.
        s.thumbnail = QByteArray(reinterpret_cast<const char *>(f.file.data()) + f.previewOffset, int(f.previewLength));
    } else {
        fixture::cr3::Options o;
        o.model = c.model;
        if (c.timedColorData)
            o.colorData = fixture::cr3::ColorDataPlace::TimedMetadata;
        const fixture::cr3::Result r = fixture::cr3::build(o);
        const fixture::cr3::Facts &f = r.facts;
        file = r.file;
        takeLevels(s, f, f.wbAsShot, f.wbDaylight, f.wbShade);
        s.orientation = f.orientation;
        s.exposureN = 1;
        s.exposureD = 100;
        // The crop rectangle lies cropInset inside the active area on every side.
        s.activeTop = int(f.activeTop + f.cropInset);
        s.activeLeft = int(f.activeLeft + f.cropInset);
        s.activeBottom = int(o.height - f.cropInset);
        s.activeRight = int(o.width - f.cropInset);
        s.width = int(o.width);
        s.height = int(o.height);
        s.frames[0] = r.frames[0];
        s.frames[1] = r.frames[1];
        s.thumbnail = QByteArray(reinterpret_cast<const char *>(r.thumbnail.data()), int(r.thumbnail.size()));
    }
    if (c.exposureN) {
        EXPECT_TRUE(replaceRational(file, s.exposureN, s.exposureD, c.exposureN, c.exposureD)) << c.what;
        s.exposureN = c.exposureN;
        s.exposureD = c.exposureD;
    }
    EXPECT_TRUE(writeBytes(path, file));
    return s;
}

// BaselineExposure of DNG #1: log2(white - average black) in single precision, less 13.66, plus
// the model's offset, written in hundredths rounded half away from zero.
double baselineExposure(const Source &s)
{
    const int average = (s.black[0] + s.black[1] + s.black[2] + s.black[3] + 2) / 4;
    const float l = std::log(float(s.specularWhite - average)) / std::log(2.0f);
    const double x = (double(l) - 13.66) + double(modelFacts(s.model).offsetAtIso400);
    return std::trunc(x * 100.0 + (x > 0 ? 0.5 : -0.5)) / 100.0;
}

// AsShotNeutral: the reciprocals of the as-shot multipliers relative to green.
std::vector<double> asShotNeutral(const Source &s)
{
    const float r = float(s.asShot[0]), g = float(s.asShot[1]), b = float(s.asShot[3]);
    return {1.0 / double(r / g), 1.0, 1.0 / double(b / g)};
}

// CameraCalibration: the diagonal of the reference multipliers over the preset's ratios to green.
// The reader keeps the daylight levels as preset 1 and the shade levels as preset 11.
std::vector<double> cameraCalibration(const Source &s)
{
    const ModelFacts &m = modelFacts(s.model);
    const int *preset = m.preset == 11 ? s.shade : s.daylight;
    const float c[3] = {float(preset[0]), float(preset[1]), float(preset[3])};
    std::vector<double> matrix(9, 0.0);
    for (int k = 0; k < 3; ++k)
        matrix[size_t(4 * k)] = double(m.reference[k] / std::max(c[k] / c[1], 0.01f));
    return matrix;
}

std::vector<double> numbers(const std::string &text)
{
    std::vector<double> values;
    for (const QString &part : QString::fromStdString(text).split(' '))
        if (!part.isEmpty())
            values.push_back(part.toDouble());
    return values;
}

void expectNear(const std::string &got, const std::vector<double> &want, double tolerance, const char *tag)
{
    const std::vector<double> values = numbers(got);
    ASSERT_EQ(values.size(), want.size()) << tag << ": " << got;
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(values[i], want[i], tolerance) << tag << " [" << i << "]: " << got;
}

std::string joined(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += (s.empty() ? "" : " ") + std::to_string(v);
    return s;
}

// The previews the thumbnail JPEG gives: the JPEG itself from 128 x 128 pixels up, and above 256
// pixels on a side an RGB picture whose longer side is 256.
struct Previews
{
    QSize jpeg, rgb; // empty: none
};

Previews previewsOf(const QByteArray &thumbnail)
{
    QBuffer buffer;
    buffer.setData(thumbnail);
    QImageReader reader(&buffer, "JPEG");
    const QSize size = reader.size();
    Previews p;
    if (size.width() < 128 || size.height() < 128)
        return p;
    p.jpeg = size;
    if (size.width() > 256 || size.height() > 256) {
        const double w = size.width(), h = size.height();
        p.rgb = size.width() > size.height() ? QSize(256, int(std::lround(h * 256 / w)))
                                             : QSize(int(std::lround(w * 256 / h)), 256);
    }
    return p;
}

TEST(DngContents, EachDngCarriesItsSourcesValues)
{
    if (!oracle::haveTool("dcraw") || !oracle::haveTool("exiftool"))
        GTEST_SKIP() << "dcraw and exiftool are needed (scripts/install-deps installs them)";
    constexpr quint32 Base = CR2_OptCompress | CR2_OptStandardProfile;
    const Case cases[] = {
        {"CR2, both frames, halved 2.5 s, orientation 8", Format::Cr2, Base | CR2_OptBothFrames | CR2_OptHalveExposure,
         "EOS 5D Mark IV", 8, 25, 10, false},
        {"CR2, second frame, not halved, orientation 3", Format::Cr2, CR2_OptStandardProfile, "EOS 5D Mark IV", 3, 0, 0,
         false},
        {"CR2, both frames, not halved 30 s", Format::Cr2, Base | CR2_OptBothFrames, "EOS 5D Mark IV", 6, 30, 1, false},
        {"CR3, both frames, not halved", Format::Cr3, Base | CR2_OptBothFrames, "EOS R5", 0, 0, 0, false},
        {"CR3, second frame, halved 1/100 s", Format::Cr3, Base | CR2_OptHalveExposure, "EOS R5", 0, 0, 0, false},
        {"CR3, both frames, halved 25 s, colour data in CTMD", Format::Cr3,
         Base | CR2_OptBothFrames | CR2_OptHalveExposure, "EOS R6 Mark II", 0, 25, 1, true},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<Source> sources;
    CR2_job_list jobs;
    for (const Case &c : cases) {
        const int i = int(sources.size());
        const QString name = QStringLiteral("IMG_%1.%2").arg(i + 1, 4, 10, QChar('0')).arg(c.format == Format::Cr2 ? "CR2" : "CR3");
        sources.push_back(makeSource(c, dir.filePath(name)));
        jobs << jobFor(sources.back().path, dir.path(), c.options, i);
    }
    const RunResult run = convert(jobs);
    ASSERT_EQ(run.finished, 1);

    // One exiftool call over every DNG and every source.
    struct Written
    {
        size_t source;
        int frame;
        QString path;
    };
    std::vector<Written> written;
    QStringList files;
    for (size_t i = 0; i < sources.size(); ++i) {
        EXPECT_EQ(run.codes.at(int(i)).back(), ProgressJobEnd) << cases[i].what;
        const QString base = sources[i].path.section('.', 0, 0);
        for (int frame : {0, 1})
            if (frame == 1 || cases[i].options & CR2_OptBothFrames) {
                written.push_back({i, frame, QStringLiteral("%1-%2.dng").arg(base).arg(frame + 1)});
                files << written.back().path;
            }
    }
    ASSERT_EQ(written.size(), 10u);
    for (const Source &s : sources)
        files << s.path;
    const QStringList names{"Orientation", "Make", "Model", "UniqueCameraModel", "AsShotNeutral", "CameraCalibration1",
                            "CameraCalibration2", "BaselineExposure", "OriginalRawFileName", "ExposureTime",
                            "ModifyDate", "DateTimeOriginal", "ISO", "ActiveArea", "DefaultCropOrigin", "DefaultCropSize",
                            "BlackLevel", "CFAPattern2", "SubfileType", "ImageWidth", "ImageHeight",
                            "PreviewImageLength", "MakerNoteCanon", "CanonImageType", "CanonFirmwareVersion",
                            "CanonModelID", "SensorWidth", "WB_RGGBLevelsAsShot", "Warning"};
    const std::vector<oracle::Tags> tags = oracle::exiftoolTags(files, names, {"-a", "-G1", "-validate", "-warning", "-error"});
    ASSERT_EQ(tags.size(), size_t(files.size()));

    for (size_t w = 0; w < written.size(); ++w) {
        const Written &dng = written[w];
        const Source &s = sources[dng.source];
        const Case &c = cases[dng.source];
        const oracle::Tags &t = tags[w];
        const oracle::Tags &source = tags[written.size() + dng.source];
        SCOPED_TRACE(std::string(c.what) + ", DNG #" + std::to_string(dng.frame + 1));
        ASSERT_FALSE(t.isEmpty());

        // Exiftool finds no fault but that it skips the large profile tables.
        const std::string check = t["ExifTool:Validate"];
        EXPECT_TRUE(check == "0 0 0" || (check == "0 1 1" && t["ExifTool:Warning"].find("large array") != std::string::npos))
            << check << ": " << t["ExifTool:Warning"];

        // The source's EXIF; make and model of a CR3 from its IFD0 block.
        EXPECT_EQ(t["IFD0:Make"], "Canon");
        EXPECT_EQ(t["IFD0:Model"], "Canon " + s.model);
        EXPECT_EQ(t["IFD0:UniqueCameraModel"], "Canon " + s.model);
        EXPECT_EQ(t["IFD0:ModifyDate"], s.dateTime);
        EXPECT_EQ(t["ExifIFD:DateTimeOriginal"], s.dateTimeOriginal);
        EXPECT_EQ(t["ExifIFD:ISO"], std::to_string(s.iso));
        const double exposure = double(s.exposureN) / s.exposureD;
        const bool halved = dng.frame == 1 && (c.options & CR2_OptHalveExposure);
        EXPECT_NEAR(t.value("ExifIFD:ExposureTime").toDouble(), halved ? exposure / 2 : exposure, 1e-12)
            << t["ExifIFD:ExposureTime"];
        EXPECT_EQ(t["IFD0:OriginalRawFileName"], s.name.toStdString());

        // The camera values: baseline exposure for DNG #1 alone, the rest alike in both.
        expectNear(t["IFD0:BaselineExposure"], {dng.frame == 0 ? baselineExposure(s) : 0.0}, 1e-9, "BaselineExposure");
        EXPECT_EQ(t["IFD0:Orientation"], std::to_string(s.orientation));
        expectNear(t["IFD0:AsShotNeutral"], asShotNeutral(s), 1e-6, "AsShotNeutral");
        expectNear(t["IFD0:CameraCalibration1"], cameraCalibration(s), 6e-5, "CameraCalibration1");
        expectNear(t["IFD0:CameraCalibration2"], cameraCalibration(s), 6e-5, "CameraCalibration2");

        // Previews from the thumbnail; with them the raw frame moves from IFD0 to a sub-IFD.
        const Previews previews = previewsOf(s.thumbnail);
        const std::string raw = previews.jpeg.isEmpty() ? "IFD0:" : "SubIFD:";
        EXPECT_EQ(t[raw + "SubfileType"], "0");
        if (previews.rgb.isEmpty()) {
            EXPECT_FALSE(t.has("IFD0:SubfileType") && t["IFD0:SubfileType"] == "1");
        } else {
            EXPECT_EQ(t["IFD0:SubfileType"], "1");
            EXPECT_EQ(t["IFD0:ImageWidth"], std::to_string(previews.rgb.width()));
            EXPECT_EQ(t["IFD0:ImageHeight"], std::to_string(previews.rgb.height()));
        }
        if (previews.jpeg.isEmpty()) {
            EXPECT_FALSE(t.has("SubIFD1:PreviewImageLength"));
        } else {
            EXPECT_EQ(t["SubIFD1:ImageWidth"], std::to_string(previews.jpeg.width()));
            EXPECT_EQ(t["SubIFD1:ImageHeight"], std::to_string(previews.jpeg.height()));
            EXPECT_EQ(t["SubIFD1:PreviewImageLength"], std::to_string(s.thumbnail.size()));
        }

        // Geometry, levels and pattern from the reader's inset crop.
        const int w0 = s.activeRight - s.activeLeft, h0 = s.activeBottom - s.activeTop;
        EXPECT_EQ(t[raw + "ActiveArea"], joined({s.activeTop, s.activeLeft, s.activeBottom, s.activeRight}));
        EXPECT_EQ(t[raw + "DefaultCropOrigin"], "16 16");
        EXPECT_EQ(t[raw + "DefaultCropSize"], joined({w0 - 32, h0 - 32}));
        // RGGB from the frame's row and column 0; R, G1, G2, B black levels.
        auto at = [&](int r, int col) { return ((s.activeTop + r) & 1) * 2 + ((s.activeLeft + col) & 1); };
        const int colour[4] = {0, 1, 1, 2};
        EXPECT_EQ(t[raw + "CFAPattern2"], joined({colour[at(0, 0)], colour[at(0, 1)], colour[at(1, 0)], colour[at(1, 1)]}));
        EXPECT_EQ(t[raw + "BlackLevel"],
                  joined({s.black[at(0, 0)], s.black[at(0, 1)], s.black[at(1, 0)], s.black[at(1, 1)]}));

        // The maker note as private data, decoded as the source's is.
        EXPECT_TRUE(t.has("AdobeDNG:MakerNoteCanon"));
        EXPECT_EQ(t["Canon:CanonImageType"], "Canon " + s.model);
        for (const char *tag : {"Canon:CanonImageType", "Canon:CanonFirmwareVersion", "Canon:SensorWidth"})
            EXPECT_FALSE(source[tag].empty()) << tag;
        for (const char *tag : {"Canon:CanonImageType", "Canon:CanonFirmwareVersion", "Canon:CanonModelID",
                                "Canon:SensorWidth", "Canon:WB_RGGBLevelsAsShot"})
            EXPECT_EQ(t[tag], source[tag]) << tag;

        // The frame's own samples in the active area, dcraw reading the DNG.
        const oracle::Pgm frame{s.width, s.height, s.frames[dng.frame]};
        const oracle::Pgm samples = oracle::dcrawFrame(dng.path);
        EXPECT_EQ(samples.width, w0);
        EXPECT_EQ(samples.height, h0);
        EXPECT_TRUE(oracle::samplesMatch(samples, frame, {s.activeTop, s.activeLeft}));
    }
}

} // namespace
