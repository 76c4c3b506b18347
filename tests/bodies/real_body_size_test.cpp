// One fixture per supported body at its real raw size, through the real controller: the DNG's
// geometry must be the body's record, and its samples the source frame's.

#include "camera/camera_profile.h"
#include "common/event_loop.h"
#include "common/oracle.h"
#include "engine/processing_controller.h"
#include "engine/progress_codes.h"
#include "korvel.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <vector>

namespace {

const QString kTools = QStringLiteral(OMBRELIX_TEST_TOOLS_DIR);

// The second frame as our own reader decodes it.
oracle::Pgm readerFrame(const QString &file)
{
    oracle::Pgm f;
    Korvel reader;
    reader.imgdata.params.frame_selector = 1;
    if (reader.open_file(file.toUtf8().constData()) != 0 || reader.unpack() != 0)
        return f;
    const korvel_sizes_t &s = reader.imgdata.sizes;
    f.width = s.raw_width;
    f.height = s.raw_height;
    f.samples.resize(size_t(f.width) * size_t(f.height));
    const auto *plane = reinterpret_cast<const uint8_t *>(reader.imgdata.rawdata.raw_plane);
    for (int r = 0; r < f.height; ++r)
        std::memcpy(&f.samples[size_t(r) * size_t(f.width)], plane + size_t(r) * s.raw_pitch,
                    size_t(f.width) * sizeof(uint16_t));
    return f;
}

QString numbers(std::initializer_list<int32_t> values)
{
    QStringList parts;
    for (int32_t v : values)
        parts << QString::number(v);
    return parts.join(' ');
}

// Runs one job through a real controller; the job's codes in order.
std::vector<int> convert(const CR2_job_item &job)
{
    OMBR_ProcessingController controller(4);
    controller.setRuningThreads(4);
    std::vector<int> codes;
    int finished = 0;
    QObject context;
    QObject::connect(&controller, &OMBR_ProcessingController::itemProgress, &context,
                     [&](int code, int, const QString &) { codes.push_back(code); }, Qt::QueuedConnection);
    QObject::connect(&controller, &OMBR_ProcessingController::processingFinished, &context, [&] { ++finished; },
                     Qt::QueuedConnection);
    controller.submitQueue({job});
    controller.runQueue();
    processEventsUntil([&] { return finished > 0; }, 120000);
    processEventsUntil([] { return false; }, 50);
    return codes;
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
std::string caseName(const ::testing::TestParamInfo<int> &info)
{
    std::string name = allBodies()[size_t(info.param)]->model.toStdString();
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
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
    int status = 0;
    oracle::runTool("rawfixture",
        {cr2 ? "cr2" : "cr3", source, "--width", QString::number(p.rawWidth), "--height",
         QString::number(p.rawHeight), "--model", p.model, "--seed", QString::number(seed), "--frames", "2"},
        &status);
    ASSERT_EQ(status, 0) << "rawfixture at " << p.rawWidth << " x " << p.rawHeight;

    CR2_job_item job;
    job.options = 0; // second frame only, uncompressed, no standard profile
    job.sourcePath = source;
    job.outputFolder = dir.path();
    job.secondOutputName = QFileInfo(dng).fileName();
    const std::vector<int> codes = convert(job);
    ASSERT_FALSE(codes.empty());
    ASSERT_EQ(codes.back(), ProgressJobEnd) << "last code " << codes.back();

    const QJsonObject tags = oracle::exiftoolTags(dng, {"ActiveArea", "DefaultCropOrigin", "DefaultCropSize"}).json();
    EXPECT_EQ(tags.value("ActiveArea").toString(),
              numbers({p.activeTop, p.activeLeft, p.activeBottom, p.activeRight}));
    EXPECT_EQ(tags.value("DefaultCropOrigin").toString(), numbers({p.cropOriginH, p.cropOriginV}));
    EXPECT_EQ(tags.value("DefaultCropSize").toString(), numbers({p.cropSizeH, p.cropSizeV}));

    // dcraw reads the DNG's active area; the source frame comes whole from dcraw (CR2) or
    // from our reader (CR3, which dcraw cannot decode).
    const oracle::Pgm written = oracle::dcrawFrame(dng, 0);
    QFile::remove(dng);
    const oracle::Pgm frame = cr2 ? oracle::dcrawFrame(source, 1) : readerFrame(source);
    QFile::remove(source);
    ASSERT_EQ(written.width, p.activeRight - p.activeLeft);
    ASSERT_EQ(written.height, p.activeBottom - p.activeTop);
    // dcraw trims its own left and top margins off a CR2 frame; they lie inside the record's.
    const int frameLeft = p.rawWidth - frame.width, frameTop = p.rawHeight - frame.height;
    ASSERT_GT(frame.width, 0);
    ASSERT_TRUE(frameLeft >= 0 && frameLeft <= p.activeLeft) << frameLeft;
    ASSERT_TRUE(frameTop >= 0 && frameTop <= p.activeTop) << frameTop;
    size_t mismatches = 0;
    for (int y = 0; y < written.height; ++y)
        for (int x = 0; x < written.width; ++x)
            mismatches += written.at(y, x) != frame.at(y + p.activeTop - frameTop, x + p.activeLeft - frameLeft);
    EXPECT_EQ(mismatches, 0u);
}

INSTANTIATE_TEST_SUITE_P(Bodies, RealBodySizeCase, ::testing::Range(0, int(allBodies().size())), caseName);
