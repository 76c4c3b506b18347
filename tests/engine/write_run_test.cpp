// A conversion run cleans each output folder of abandoned temporaries once, at its first DNG
// there, whatever the number of DNGs and workers; the next run of the same controller cleans again.

#include "conversion_run.h"

#include "../dng/folder_scans.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(WriteRun, EachOutputFolderIsCleanedOncePerRun)
{
    QTemporaryDir tmp;
    const QString a = tmp.filePath("a"), b = tmp.filePath("b");
    ASSERT_TRUE(QDir().mkpath(a) && QDir().mkpath(b));
    FolderScans scans;
    const QString leftover = "/.ombrelix-0123456789ab.tmp";

    CR2_job_list jobs;
    for (int i = 0; i < 6; ++i)
        jobs << jobFor(makeCr2(tmp.filePath(QStringLiteral("IMG_%1.CR2").arg(i)), {"--seed", QString::number(i + 1)}),
                       i < 4 ? a : b, CR2_OptCompress | CR2_OptBothFrames | CR2_OptOverwrite, i);
    OMBR_ProcessingController controller(4);
    int finished = 0;
    QObject context;
    QObject::connect(&controller, &OMBR_ProcessingController::processingFinished, &context, [&] { ++finished; },
                     Qt::QueuedConnection);
    for (int run = 1; run <= 2; ++run) {
        QFile(a + leftover).open(QIODevice::WriteOnly);
        controller.submitQueue(jobs);
        controller.runQueue();
        ASSERT_TRUE(processEventsUntil([&] { return finished == run; }, 120000)) << "run " << run;
        EXPECT_EQ(scans.of(a), run) << "run " << run;
        EXPECT_EQ(scans.of(b), run) << "run " << run;
        EXPECT_FALSE(QFile::exists(a + leftover)) << "run " << run;
        EXPECT_EQ(QDir(a).entryList(QDir::Files | QDir::Hidden).size(), 8) << "run " << run;
        EXPECT_EQ(QDir(b).entryList(QDir::Files | QDir::Hidden).size(), 4) << "run " << run;
    }
}

// Two controllers' runs under way at once, into one folder: each run is its own, and cleans the
// folder once, at its first DNG there.
TEST(WriteRun, TwoRunsAtOnceCleanTheFolderOnceEach)
{
    QTemporaryDir tmp;
    const QString out = tmp.filePath("out");
    ASSERT_TRUE(QDir().mkpath(out));
    FolderScans scans;
    CR2_job_list jobs[2];
    for (int i = 0; i < 6; ++i)
        jobs[i % 2] << jobFor(makeCr2(tmp.filePath(QStringLiteral("IMG_%1.CR2").arg(i)), {"--seed", QString::number(i + 1)}),
                              out, CR2_OptCompress | CR2_OptBothFrames | CR2_OptOverwrite, i);
    OMBR_ProcessingController first(1), second(1);
    int finished = 0;
    QObject context;
    for (OMBR_ProcessingController *controller : {&first, &second})
        QObject::connect(controller, &OMBR_ProcessingController::processingFinished, &context, [&] { ++finished; },
                         Qt::QueuedConnection);
    first.submitQueue(jobs[0]);
    second.submitQueue(jobs[1]);
    first.runQueue();
    second.runQueue();
    ASSERT_TRUE(processEventsUntil([&] { return finished == 2; }, 120000));
    EXPECT_EQ(scans.of(out), 2);
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 12);
}

} // namespace
