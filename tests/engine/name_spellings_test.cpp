// Names that the file system takes for one: two spellings that differ only in case in a folder
// that folds case (exFAT through FUSE), and one folder reached by its path and through a symbolic
// link; and names that it keeps apart: the two spellings on ext4, also where no name in the
// folder tells its rule. Two cards' shots that want such names, in one run: whatever the policy,
// the workers and the frames, the DNGs on disk are the DNGs reported written, each of its job's
// shot, and every pair is one shot's.

#include "../dng/file_system_support.h"
#include "shots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>

using namespace shots;

namespace {

RunPlan planFor(const char *place, const QStringList &sources)
{
    RunPlan plan;
    plan.place = std::string(place) + ", ";
    plan.shots = {shotA(), shotB()};
    plan.sources = sources;
    plan.policies = {
        {"overwrite", CR2_OptOverwrite, 1},
        {"skip", CR2_OptSkipExisting, 1},
        {"numbered", CR2_OptNumbered, 2},
    };
    plan.workers = {1, 2};
    return plan;
}

} // namespace

// On exFAT, a/IMG_0001.CR2 and b/img_0001.CR2 want names that the file system takes for one,
// into one output folder named by both jobs alike, or by one as "Out" and by the other as "OUT",
// where the run's clean-up, its folder lock and its temporaries meet under both spellings.
TEST(NameSpellings, NamesThatDifferOnlyInCaseOnExfat)
{
    if (!oracle::haveTool("exiftool"))
        GTEST_SKIP() << "exiftool is needed";
    LoopMount exfat("exfat");
    if (!exfat.mounted())
        GTEST_SKIP() << "exFAT could not be mounted here: " << exfat.why().toStdString();
    QTemporaryDir dir;
    const QStringList sources{writeShot(dir.filePath("a/IMG_0001.CR2"), shotA()),
                              writeShot(dir.filePath("b/img_0001.CR2"), shotB())};
    struct Spellings
    {
        const char *place, *first, *second; // of the folder, by job
    };
    // Each case's folders its own: "out-N" and "Out-N" would be one.
    for (const Spellings &s : {Spellings{"exFAT", "out", "out"}, Spellings{"exFAT, Out and OUT", "Out-B", "OUT-B"}}) {
        RunPlan plan = planFor(s.place, sources);
        plan.folders = [&](int run) {
            const auto folder = [&](const char *spelling) {
                return exfat.path() + QStringLiteral("/%1-%2").arg(QLatin1String(spelling)).arg(run);
            };
            EXPECT_TRUE(QDir().mkpath(folder(s.first)));
            return RunPlan::Folders{QStringList{folder(s.first), folder(s.second)}, folder(s.first)};
        };
        expectEachRunWritesWhatItReports(plan);
    }
}

// One output folder, named by one job by its path and by the other through a symbolic link.
TEST(NameSpellings, AFolderReachedThroughALink)
{
    if (!oracle::haveTool("exiftool"))
        GTEST_SKIP() << "exiftool is needed";
    QTemporaryDir dir;
    RunPlan plan = planFor("through a link", {writeShot(dir.filePath("card1/IMG_0001.CR2"), shotA()),
                                              writeShot(dir.filePath("card2/IMG_0001.CR2"), shotB())});
    plan.folders = [&](int run) {
        const QString out = dir.filePath(QStringLiteral("out-%1").arg(run));
        const QString link = dir.filePath(QStringLiteral("link-%1").arg(run));
        EXPECT_TRUE(QDir().mkpath(out));
        EXPECT_TRUE(QFile::link(out, link));
        return RunPlan::Folders{QStringList{out, link}, out};
    };
    expectEachRunWritesWhatItReports(plan);
}

// Where no name tells the output folder's case rule (an empty folder whose name has no cased
// letter, as a day's shots are often filed, or an empty mount root), a/IMG_0001.CR2 and
// b/img_0001.CR2 want two names on ext4 and one on exFAT, as the file system itself says.
TEST(NameSpellings, NamesThatDifferOnlyInCaseWhereNoNameTellsTheRule)
{
    if (!oracle::haveTool("exiftool"))
        GTEST_SKIP() << "exiftool is needed";
    QTemporaryDir dir;
    const QStringList sources{writeShot(dir.filePath("a/IMG_0001.CR2"), shotA()),
                              writeShot(dir.filePath("b/img_0001.CR2"), shotB())};
    std::string notTried;
    for (const char *kind : {"ext4", "exfat"}) {
        LoopMount fs(kind, 64);
        if (!fs.mounted()) {
            notTried += std::string(kind) + " could not be mounted here: " + fs.why().toStdString() + "; ";
            continue;
        }
        const bool folds = std::string(kind) == "exfat";
        for (const bool atRoot : {false, true}) {
            RunPlan plan = planFor(kind, sources);
            plan.place += atRoot ? "the root, " : "2024-05-01, ";
            plan.workers = {2};
            if (!folds) {
                // Two names, each written once whatever the policy.
                plan.namesWanted = 2;
                for (RunPlan::Policy &p : plan.policies)
                    p.copies = 1;
            }
            plan.folders = [&](int run) {
                const QString out = atRoot ? fs.path() : fs.path() + QStringLiteral("/run-%1/2024-05-01").arg(run);
                if (atRoot) {
                    for (const QString &name : entriesOf(out)) {
                        const QString entry = out + "/" + name;
                        EXPECT_TRUE(QFileInfo(entry).isDir() ? QDir(entry).removeRecursively() : QFile::remove(entry));
                    }
                }
                EXPECT_TRUE(QDir().mkpath(out));
                EXPECT_EQ(entriesOf(out), QStringList()) << out.toStdString();
                return RunPlan::Folders{QStringList{out, out}, out};
            };
            expectEachRunWritesWhatItReports(plan);
        }
    }
    if (!notTried.empty())
        GTEST_SKIP() << notTried;
}
