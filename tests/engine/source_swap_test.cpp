// A source swapped out for another file and back while DNG #1 is written. On exFAT (the cards'
// file system, here through FUSE) a rename keeps the inode number and the change time, so the
// file at the path looks unchanged afterwards: DNG #2 must still hold the first file's pixels,
// or be refused with the reason, never the other file's.

#include "../dng/file_system_support.h"
#include "common/oracle.h"
#include "common/warning_log.h"
#include "cr2/cr2_fixture.h"
#include "engine/cpu_budget.h"
#include "engine/processing_thread.h"
#include "engine/progress_codes.h"
#include "job_support.h"

#include "dng_file_stream_seams.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

namespace {

struct Source
{
    Cr2FixtureOptions options;
    Cr2Fixture facts;
    oracle::Pgm frame(int i) const { return {options.width, options.height, facts.frames.at(size_t(i))}; }
};

Source writeSource(const QString &path, uint32_t seed)
{
    Source s;
    s.options.seed = seed;
    std::string error;
    EXPECT_TRUE(makeCr2Fixture(s.options, s.facts, error)) << error;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char *>(s.facts.file.data()), qint64(s.facts.file.size()));
    return s;
}

bool renamed(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

TEST(SourceSwap, ASwapOutAndBackDuringDngOneGivesTheFirstFilesPixelsOrARefusal)
{
    if (!oracle::haveTool("dcraw"))
        GTEST_SKIP() << "dcraw is needed";
    LoopMount exfat("exfat");
    QTemporaryDir local;
    struct Place
    {
        const char *what;
        QString root; // empty: not here
    };
    const Place places[] = {
        {"exFAT through FUSE", exfat.mounted() ? exfat.path() : QString()},
        {"the temporary folder", local.path()},
    };
    bool exfatRan = false;
    for (const Place &place : places) {
        if (place.root.isEmpty()) {
            std::cout << place.what << ": left out, " << exfat.why().toStdString() << "\n";
            continue;
        }
        SCOPED_TRACE(place.what);
        const QString dir = place.root + "/swap";
        QDir(dir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir + "/out"));
        const QString path = dir + "/IMG_0001.CR2", other = dir + "/other.CR2", away = dir + "/IMG_0001.away";
        const Source first = writeSource(path, 1), second = writeSource(other, 9);
        ASSERT_NE(first.facts.frames.at(1), second.facts.frames.at(1));

        // Out while DNG #1 is written; back once frame 1 is decoded, before DNG #2's check. With
        // one core frame 1 decodes after DNG #1, while the other file is at the path.
        bool out = false, back = false;
        dng_file_stream_test_seams().stageHook = [&](dng_write_stage stage) {
            if (stage == dng_write_stage::written && !out)
                out = renamed(path, away) && renamed(other, path);
        };
        OMBR_ProcessingThread worker(0);
        std::vector<int> codes;
        QObject::connect(&worker, &OMBR_ProcessingThread::itemProgress, [&](int, int code, int, const QString &) {
            codes.push_back(code);
            if (code == ProgressDecoded2 && out && !back)
                back = renamed(path, other) && renamed(away, path);
        });
        CpuBudget::shared().setCores(1);
        auto warnings = std::make_unique<WarningLog>();
        worker.runOnce(jobFor(path, dir + "/out", CR2_OptCompress | CR2_OptStandardProfile | CR2_OptBothFrames));
        const QString log = warnings->lines().join('\n');
        warnings.reset();
        CpuBudget::shared().setCores(0);
        dng_file_stream_test_seams().stageHook = nullptr;

        ASSERT_TRUE(out && back) << "the swap did not happen";
        const QString second2 = dir + "/out/IMG_0001-2.dng";
        const bool refused = codes.back() == ProgressCannotDecode;
        std::cout << place.what << ": " << (refused ? "DNG #2 refused" : "DNG #2 written") << "\n";
        if (refused) {
            EXPECT_TRUE(log.contains("changed during the job")) << log.toStdString();
            EXPECT_FALSE(QFile::exists(second2));
        } else {
            EXPECT_EQ(codes, (std::vector<int>{1, 2, 3, 4, 7, 9, 5, 6, 8, 10, 11}));
            const oracle::Pgm written = oracle::dcrawFrame(second2);
            const oracle::Placement at{first.facts.top, first.facts.left};
            EXPECT_FALSE(oracle::samplesMatch(written, second.frame(1), at)) << "DNG #2 holds the other file's pixels";
            EXPECT_TRUE(oracle::samplesMatch(written, first.frame(1), at));
        }
        exfatRan = exfatRan || place.root == exfat.path();
        QDir(dir).removeRecursively();
    }
    // The temporary folder's change time shows the swap whichever way the frames are opened:
    // only exFAT tries the case.
    if (!exfatRan)
        GTEST_SKIP() << "exFAT was not tried here: " << exfat.why().toStdString();
}

} // namespace
