// One fixture per supported body at its real raw size, through the real controller: the DNG's
// geometry must be the body's record, and its samples the source frame's. Then the names real
// bodies write (abbreviated or not, with or without the maker note's model ID): each is found by
// its proper name and converted with its own record.

#include "camera/camera_dng_values.h"
#include "camera/camera_profile.h"
#include "../engine/conversion_run.h"
#include "common/case_name.h"
#include "common/oracle.h"
#include "engine/progress_codes.h"
#include "korvel.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace {

const QString kTools = QStringLiteral(OMBRELIX_TEST_TOOLS_DIR);

// A file's bytes; empty when it cannot be read.
QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString numbers(std::initializer_list<int32_t> values)
{
    QStringList parts;
    for (int32_t v : values)
        parts << QString::number(v);
    return parts.join(' ');
}

std::vector<const CR2_camera_profile *> allBodies()
{
    std::vector<const CR2_camera_profile *> bodies;
    for (int i = 0; i < cameraProfileCountA; ++i)
        bodies.push_back(&cameraProfilesA[i]);
    for (int i = 0; i < cameraProfileCountB; ++i)
        bodies.push_back(&cameraProfilesB[i]);
    for (int i = 0; i < cameraProfileCountC; ++i)
        bodies.push_back(&cameraProfilesC[i]);
    return bodies;
}

// "EOS R5 Mark II" -> "EOS_R5_Mark_II", a name CTest shows for the body's own case.
std::string bodyCaseName(const ::testing::TestParamInfo<int> &info)
{
    return caseName(allBodies()[size_t(info.param)]->model.toStdString());
}

} // namespace

TEST(RealBodySize, TenBodiesAreSupported)
{
    EXPECT_EQ(allBodies().size(), 10u);
}

// Each body is a case of its own, so that ctest -j spreads them over the cores.
class RealBodySizeCase : public ::testing::TestWithParam<int>
{
};

TEST_P(RealBodySizeCase, ConvertsAtItsRealRawSize)
{
    if (!oracle::haveTool("dcraw") || !oracle::haveTool("exiftool"))
        GTEST_SKIP() << "dcraw and exiftool are needed (scripts/install-deps installs them)";
    ASSERT_TRUE(QFileInfo(kTools + "/rawfixture").isExecutable()) << "rawfixture not built";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const CR2_camera_profile &p = *allBodies()[size_t(GetParam())];
    const uint32_t seed = uint32_t(GetParam()) + 1;
    const bool cr2 = p.model == "EOS 5D Mark IV";
    const QString source = dir.filePath(cr2 ? "IMG_0001.CR2" : "IMG_0001.CR3");
    const QString dng = dir.filePath("IMG_0001-2.dng");
    // A CR3 fixture's second frame as its writer coded it, the source frame to compare with.
    const QString coded = dir.filePath("coded-2.pgm");
    QStringList args{cr2 ? "cr2" : "cr3", source, "--width", QString::number(p.rawWidth), "--height",
                     QString::number(p.rawHeight), "--model", p.model, "--seed", QString::number(seed), "--frames", "2"};
    if (!cr2)
        args << "--pgm" << "1" << coded;
    int status = 0;
    oracle::runTool("rawfixture", args, &status);
    ASSERT_EQ(status, 0) << "rawfixture at " << p.rawWidth << " x " << p.rawHeight;

    CR2_job_item job;
    job.options = 0; // second frame only, uncompressed, no standard profile
    job.sourcePath = source;
    job.outputFolder = dir.path();
    job.secondOutputName = QFileInfo(dng).fileName();
    const std::vector<int> codes = convert({job}).codes[job.groupId];
    ASSERT_FALSE(codes.empty());
    ASSERT_EQ(codes.back(), ProgressJobEnd) << "last code " << codes.back();

    const QJsonObject tags = oracle::exiftoolTags(dng, {"ActiveArea", "DefaultCropOrigin", "DefaultCropSize"}).json();
    EXPECT_EQ(tags.value("ActiveArea").toString(),
              numbers({p.activeTop, p.activeLeft, p.activeBottom, p.activeRight}));
    EXPECT_EQ(tags.value("DefaultCropOrigin").toString(), numbers({p.cropOriginH, p.cropOriginV}));
    EXPECT_EQ(tags.value("DefaultCropSize").toString(), numbers({p.cropSizeH, p.cropSizeV}));

    // dcraw reads the DNG's active area; the source frame comes whole from dcraw (CR2) or from
    // the fixture's writer (CR3, which dcraw cannot decode).
    const oracle::Pgm written = oracle::dcrawFrame(dng, 0);
    QFile::remove(dng);
    const oracle::Pgm frame = cr2 ? oracle::dcrawFrame(source, 1) : oracle::readPgm(contentOf(coded));
    QFile::remove(source);
    QFile::remove(coded);
    ASSERT_EQ(written.width, p.activeRight - p.activeLeft);
    ASSERT_EQ(written.height, p.activeBottom - p.activeTop);
    // dcraw trims its own left and top margins off a CR2 frame; they lie inside the record's.
    const int frameLeft = p.rawWidth - frame.width, frameTop = p.rawHeight - frame.height;
    ASSERT_GT(frame.width, 0);
    ASSERT_TRUE(frameLeft >= 0 && frameLeft <= p.activeLeft) << frameLeft;
    ASSERT_TRUE(frameTop >= 0 && frameTop <= p.activeTop) << frameTop;
    EXPECT_TRUE(oracle::samplesMatch(written, frame, {p.activeTop - frameTop, p.activeLeft - frameLeft}));
}

INSTANTIATE_TEST_SUITE_P(Bodies, RealBodySizeCase, ::testing::Range(0, int(allBodies().size())), bodyCaseName);

namespace {

// A file as a body writes it: the record it must be converted with, the body the fixture
// imitates, the Model tag after "Canon " and the maker note's model ID ("" the body's own, if
// the fixture knows it; "none"; or a number).
struct NameCase
{
    const char *label;
    const char *record;
    const char *body;
    const char *written;
    const char *modelId;
};

const NameCase kNameCases[] = {
    {"R5m2_with_ID", "EOS R5 Mark II", "EOS R5 Mark II", "EOS R5m2", ""},
    {"R5m2_without_ID", "EOS R5 Mark II", "EOS R5 Mark II", "EOS R5m2", "none"},
    {"R5", "EOS R5", "EOS R5", "EOS R5", ""},
    {"R5_C", "EOS R5 C", "EOS R5 C", "EOS R5 C", ""},
    {"R6m2_with_ID", "EOS R6 Mark II", "EOS R6 Mark II", "EOS R6m2", ""},
    {"R6m2_without_ID", "EOS R6 Mark II", "EOS R6 Mark II", "EOS R6m2", "none"},
    {"R6_Mark_III", "EOS R6 Mark III", "EOS R6 Mark III", "EOS R6 Mark III", ""},
    {"5D_Mark_IV", "EOS 5D Mark IV", "EOS 5D Mark IV", "EOS 5D Mark IV", ""},
    {"R7", "EOS R7", "EOS R7", "EOS R7", ""},
    {"R8", "EOS R8", "EOS R8", "EOS R8", ""},
    {"R10", "EOS R10", "EOS R10", "EOS R10", ""},
    {"R", "EOS R", "EOS R", "EOS R", ""},
    // The model ID wins over a written name it contradicts.
    {"R5_named_but_R5_Mark_II_ID", "EOS R5 Mark II", "EOS R5", "EOS R5", "0x80000496"},
};

const CR2_camera_profile *bodyRecord(const QString &model)
{
    for (const CR2_camera_profile *p : allBodies())
        if (p->model == model)
            return p;
    return nullptr;
}

QString writeBodyFixture(const QString &path, const char *body, const char *written, const char *modelId,
                         const QStringList &size)
{
    const bool cr2 = path.endsWith(".CR2");
    QStringList args{cr2 ? "cr2" : "cr3", path, "--model", body, "--written-model", written, "--frames", "2"};
    if (*modelId)
        args << "--model-id" << modelId;
    int status = 0;
    oracle::runTool("rawfixture", args + size, &status);
    EXPECT_EQ(status, 0) << "rawfixture " << args.join(' ').toStdString();
    return path;
}

// The file's analysis through a real controller, as the file list shows it.
CR2_data_item analyse(const QString &file)
{
    CR2_data_item item;
    item.groupId = 0;
    item.filePath = file;
    return ::analyse({item}, 1).items[0];
}

QString rawdumpModel(const QString &file)
{
    for (const QByteArray &line : oracle::runTool("rawdump", {file, "--info"}).split('\n'))
        if (line.startsWith("model: "))
            return QString::fromUtf8(line.mid(7));
    return QString();
}

void expectMatrix(const oracle::Tags &tags, const char *tag, const float (&matrix)[9])
{
    const QStringList values = tags.value(tag).split(' ');
    ASSERT_EQ(values.size(), 9) << tag << ": " << tags[tag];
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(values[i].toDouble(), matrix[i], 1e-4) << tag << " element " << i;
}

std::string nameCaseName(const ::testing::TestParamInfo<NameCase> &info) { return info.param.label; }

} // namespace

class BodyNameCase : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(BodyNameCase, IsFoundByItsProperNameAndConvertedWithItsRecord)
{
    if (!oracle::haveTool("exiftool"))
        GTEST_SKIP() << "exiftool is needed (scripts/install-deps installs it)";
    ASSERT_TRUE(QFileInfo(kTools + "/rawfixture").isExecutable()) << "rawfixture not built";
    const NameCase &c = GetParam();
    const CR2_camera_profile *record = bodyRecord(c.record);
    ASSERT_TRUE(record);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const bool cr2 = QString(c.body) == "EOS 5D Mark IV";
    const QString source = writeBodyFixture(dir.filePath(cr2 ? "IMG_0001.CR2" : "IMG_0001.CR3"), c.body, c.written,
                                            c.modelId, {"--width", QString::number(record->rawWidth), "--height",
                                                        QString::number(record->rawHeight)});

    const CR2_data_item item = analyse(source);
    EXPECT_EQ(item.detectionState, CR2_DualPixelRaw);
    EXPECT_EQ(item.make, "Canon");
    EXPECT_EQ(item.model, record->model);
    EXPECT_EQ(rawdumpModel(source), record->model);

    // Both frames: only the first frame's DNG carries the baseline exposure.
    CR2_job_item job;
    job.options = CR2_OptBothFrames;
    job.sourcePath = source;
    job.outputFolder = dir.path();
    job.firstOutputName = "IMG_0001-1.dng";
    job.secondOutputName = "IMG_0001-2.dng";
    const std::vector<int> codes = convert({job}).codes[job.groupId];
    ASSERT_FALSE(codes.empty());
    ASSERT_EQ(codes.back(), ProgressJobEnd) << "last code " << codes.back();

    const oracle::Tags tags = oracle::exiftoolTags(dir.filePath(job.secondOutputName),
        {"ActiveArea", "DefaultCropOrigin", "DefaultCropSize", "UniqueCameraModel", "IFD0:Model", "ColorMatrix1",
         "ColorMatrix2"});
    EXPECT_EQ(tags.value("ActiveArea"),
              numbers({record->activeTop, record->activeLeft, record->activeBottom, record->activeRight}));
    EXPECT_EQ(tags.value("DefaultCropOrigin"), numbers({record->cropOriginH, record->cropOriginV}));
    EXPECT_EQ(tags.value("DefaultCropSize"), numbers({record->cropSizeH, record->cropSizeV}));
    expectMatrix(tags, "ColorMatrix1", record->colorMatrix1);
    expectMatrix(tags, "ColorMatrix2", record->colorMatrix2);
    EXPECT_EQ(tags.value("UniqueCameraModel"), "Canon " + record->model);
    // The EXIF keeps the camera's own Model tag.
    EXPECT_EQ(tags.value("Model"), QString("Canon ") + c.written);

    // The ISO exposure offset is the proper name's.
    Korvel reader;
    ASSERT_EQ(reader.open_file(source.toUtf8().constData()), 0);
    CameraRawValues raw;
    raw.isoSpeed = reader.imgdata.other.iso_speed;
    raw.canonBlackLevel = reader.imgdata.color.average_black;
    raw.canonWhiteLevel = reader.imgdata.color.specular_white;
    const double exposure = baselineExposure(raw, "Canon " + record->model);
    EXPECT_NE(exposure, 0.0);
    const oracle::Tags first = oracle::exiftoolTags(dir.filePath(job.firstOutputName), {"BaselineExposure"});
    // Written to the hundredth.
    EXPECT_NEAR(first.value("BaselineExposure").toDouble(), exposure, 0.0051);
}

INSTANTIATE_TEST_SUITE_P(Names, BodyNameCase, ::testing::ValuesIn(kNameCases), nameCaseName);

// Bodies without a record stay unsupported under their own names, model ID or not.
TEST(BodyNames, BodiesWithoutARecordStayUnsupported)
{
    ASSERT_TRUE(QFileInfo(kTools + "/rawfixture").isExecutable()) << "rawfixture not built";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const NameCase cases[] = {
        {"R6", "", "EOS R6", "EOS R6", ""},              // model ID 0x80000453
        {"R6_without_ID", "", "EOS R6", "EOS R6", "none"},
        {"M50", "", "EOS M50", "EOS M50", ""},           // model ID 0x412
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.label);
        const QString source =
            writeBodyFixture(dir.filePath(QString(c.label) + ".CR3"), c.body, c.written, c.modelId, {});
        const CR2_data_item item = analyse(source);
        EXPECT_EQ(item.detectionState, CR2_UnsupportedCamera);
        EXPECT_EQ(item.model, c.written);
        EXPECT_EQ(rawdumpModel(source), c.written);
    }
}
