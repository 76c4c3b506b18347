// A conversion run cleans each output folder of abandoned temporaries once, at its first DNG
// there, whatever the number of DNGs and workers; the next run of the same controller cleans again.

#include "conversion_run.h"

#include "../dng/file_system_support.h"
#include "../dng/folder_scans.h"

#include "dng_file_stream_seams.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <string>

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

// The output folder is renamed, or removed, and made again while a run writes into it, once its
// first job is done; on exFAT also made again in another case. Every later job of the run finds
// the folder again and writes its pair there.
TEST(WriteRun, AFolderMadeAgainDuringARunIsFoundAgain)
{
    QTemporaryDir tmp;
    LoopMount exfat("exfat", 64);
    struct Case
    {
        const char *what;
        bool onExfat, removed, otherCase;
    };
    const Case cases[] = {
        {"renamed and made again", false, false, false},
        {"removed and made again", false, true, false},
        {"exFAT, renamed and made again", true, false, false},
        {"exFAT, renamed and made again in another case", true, false, true},
    };
    CR2_job_list jobs;
    for (int i = 0; i < 3; ++i)
        jobs << jobFor(makeCr2(tmp.filePath(QStringLiteral("IMG_%1.CR2").arg(i)), {"--seed", QString::number(i + 1)}),
                       QString(), CR2_OptCompress | CR2_OptBothFrames | CR2_OptOverwrite, i);
    const std::vector<int> written{1, 2, 3, 4, 7, 9, 5, 6, 8, 10, 11};
    std::string notTried;
    int run = 0;
    for (const Case &c : cases) {
        if (c.onExfat && !exfat.mounted()) {
            notTried = std::string(c.what) + ": left out, " + exfat.why().toStdString();
            continue;
        }
        const QString root = c.onExfat ? exfat.path() : tmp.path();
        const QString out = root + QStringLiteral("/out-%1").arg(++run);
        ASSERT_TRUE(QDir().mkpath(out));
        for (CR2_job_item &job : jobs)
            job.outputFolder = out;
        std::atomic<int> named{0};
        std::atomic<bool> madeAgain{false};
        dng_file_stream_test_seams().stageHook = [&](dng_write_stage stage) {
            // The first job's DNG #2 is named: the folder goes and comes again.
            if (stage != dng_write_stage::named || ++named != 2)
                return;
            const bool gone = c.removed ? QDir(out).removeRecursively() : QDir().rename(out, out + "-old");
            madeAgain = gone && QDir().mkpath(c.otherCase ? root + QStringLiteral("/OUT-%1").arg(run) : out);
        };
        const RunResult r = convert(jobs, 1);
        dng_file_stream_test_seams().stageHook = nullptr;
        ASSERT_EQ(r.finished, 1) << c.what;
        EXPECT_TRUE(madeAgain) << c.what;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(r.codes.at(i), written) << c.what << ": job " << i;
        EXPECT_EQ(entriesOf(out), (QStringList{"IMG_1-1.dng", "IMG_1-2.dng", "IMG_2-1.dng", "IMG_2-2.dng"})) << c.what;
    }
    if (!notTried.empty())
        GTEST_SKIP() << notTried;
}

} // namespace
