#pragma once

// Two cards' shots as CR2 fixtures, and what exiftool reads back from the DNGs written of them:
// which shot each DNG is of, and whether every pair is one shot's.

#include "common/oracle.h"
#include "conversion_run.h"
#include "cr2/cr2_fixture.h"
#include "../dng/file_system_support.h"
#include "engine/progress_codes.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace shots {

// One shot's facts: what its fixture is written with, and what exiftool reads from its DNGs.
struct Shot
{
    Cr2FixtureOptions options;
    QString identity() const
    {
        Cr2Fixture facts;
        return QStringLiteral("%1 %2x%3 %4.%5")
            .arg(QString::fromStdString(options.serial.empty() ? facts.serial : options.serial))
            .arg(options.width)
            .arg(options.height)
            .arg(QString::fromStdString(options.dateTimeOriginal.empty() ? facts.dateTimeOriginal
                                                                         : options.dateTimeOriginal),
                 QString::fromStdString(options.subSecTimeOriginal));
    }
};

inline Shot shotA()
{
    Shot s;
    s.options.seed = 1;
    s.options.subSecTimeOriginal = "11";
    return s;
}

// Another body's shot, a second later and of another size, as from a second card.
inline Shot shotB()
{
    Shot s;
    s.options.seed = 2;
    s.options.width = 1152;
    s.options.height = 600;
    s.options.serial = "025021000456";
    s.options.dateTimeOriginal = "2026:12:14 10:20:31";
    s.options.subSecTimeOriginal = "57";
    return s;
}

inline QString writeShot(const QString &path, const Shot &shot)
{
    Cr2Fixture facts;
    std::string error;
    EXPECT_TRUE(makeCr2Fixture(shot.options, facts, error)) << error;
    QDir().mkpath(QFileInfo(path).path());
    EXPECT_TRUE(writeBytes(path, facts.file));
    return path;
}

// The shot of every DNG in folder, as exiftool reads it, by file name.
inline std::map<QString, QString> shotsIn(const QString &folder)
{
    QStringList files;
    for (const QString &name : QDir(folder).entryList({"*.dng"}, QDir::Files))
        files << folder + "/" + name;
    std::map<QString, QString> shots;
    if (files.isEmpty())
        return shots;
    const std::vector<oracle::Tags> tags = oracle::exiftoolTags(
        files, {"ExifIFD:SerialNumber", "SubIFD:ImageWidth", "SubIFD:ImageHeight", "SubSecDateTimeOriginal"}, {"-G1"});
    for (size_t i = 0; i < tags.size(); ++i) {
        const oracle::Tags &t = tags[i];
        shots[QFileInfo(files[int(i)]).fileName()] = QStringLiteral("%1 %2x%3 %4")
                                                         .arg(t.value("ExifIFD:SerialNumber"), t.value("SubIFD:ImageWidth"),
                                                              t.value("SubIFD:ImageHeight"),
                                                              t.value("Composite:SubSecDateTimeOriginal"));
    }
    return shots;
}

// Every DNG #2 has its DNG #1 beside it (same name but the frame mark, same number), of the same
// shot; a DNG #1 may stand alone.
inline ::testing::AssertionResult pairsOfOneShot(const std::map<QString, QString> &shots)
{
    const QRegularExpression second(QStringLiteral("^(.*)-2((-\\(\\d\\))?\\.dng)$"));
    for (const auto &dng : shots) {
        const QRegularExpressionMatch m = second.match(dng.first);
        if (!m.hasMatch())
            continue;
        const QString firstName = m.captured(1) + "-1" + m.captured(2);
        const auto first = shots.find(firstName);
        if (first == shots.end())
            return ::testing::AssertionFailure() << dng.first.toStdString() << " stands without its DNG #1";
        if (first->second != dng.second)
            return ::testing::AssertionFailure() << firstName.toStdString() << " is of " << first->second.toStdString()
                                                 << ", " << dng.first.toStdString() << " of " << dng.second.toStdString();
    }
    return ::testing::AssertionSuccess();
}

inline std::string listed(const std::map<QString, QString> &shots)
{
    std::string text;
    for (const auto &s : shots)
        text += s.first.toStdString() + " (" + s.second.toStdString() + ") ";
    return text;
}

// Runs of one job per shot, each under one of the policies, on each number of workers, with both
// frames and with the second alone.
struct RunPlan
{
    struct Policy
    {
        const char *what;
        quint32 bits;
        int copies; // DNGs on disk per name wanted
    };
    // The output folder of each job in a run, and that folder as it is listed.
    struct Folders
    {
        QStringList outs;
        QString listed;
    };
    std::string place;
    std::vector<Shot> shots;
    QStringList sources; // one per shot
    std::vector<Policy> policies;
    std::vector<int> workers;
    int namesWanted = 1; // distinct names a frame is wanted under
    std::function<Folders(int run)> folders; // fresh for each run
};

// One run of a plan: a policy, a number of workers, both frames or the second alone.
struct RunRow
{
    RunPlan::Policy policy;
    int workers;
    bool both;
};

// The plan's runs: each policy on each number of workers, with both frames and the second alone.
inline std::vector<RunRow> runsOf(const RunPlan &plan)
{
    std::vector<RunRow> rows;
    for (const RunPlan::Policy &p : plan.policies)
        for (int workers : plan.workers)
            for (bool both : {true, false})
                rows.push_back({p, workers, both});
    return rows;
}

inline std::string nameOf(const RunRow &row)
{
    return std::string(row.policy.what) + ", " + std::to_string(row.workers) + " workers, "
        + (row.both ? "both frames" : "second frame");
}

inline void PrintTo(const RunRow &row, std::ostream *os) { *os << nameOf(row); }

// In the run the DNGs on disk are the DNGs reported written, each name reported once and of its
// job's shot, nothing else is left in the folder, and every pair is one shot's.
inline void expectRunWritesWhatItReports(const RunPlan &plan, const RunRow &row, int run)
{
    constexpr quint32 base = CR2_OptCompress | CR2_OptStandardProfile;
    const RunPlan::Policy &p = row.policy;
    const bool both = row.both;
    const std::string what = plan.place + nameOf(row);
    const RunPlan::Folders folders = plan.folders(run);
    CR2_job_list jobs;
    for (int i = 0; i < plan.sources.size(); ++i)
        jobs << jobFor(plan.sources[i], folders.outs[i], base | p.bits | (both ? quint32(CR2_OptBothFrames) : 0u), i);
    const RunResult r = convert(jobs, row.workers);
    ASSERT_EQ(r.finished, 1) << what;

    const std::map<QString, QString> found = shotsIn(folders.listed);
    QStringList reported;
    for (int job = 0; job < jobs.size(); ++job) {
        const std::vector<int> &codes = r.codes.at(job);
        for (size_t i = 0; i < codes.size(); ++i) {
            if (codes[i] != ProgressDone1 && codes[i] != ProgressDone2)
                continue;
            const QString name = r.texts.at(job)[i];
            reported << name;
            const auto dng = found.find(name);
            EXPECT_TRUE(dng != found.end() && dng->second == plan.shots[size_t(job)].identity())
                << what << ": job " << job << " reported " << name.toStdString() << "; " << listed(found);
        }
    }
    EXPECT_EQ(int(found.size()), (both ? 2 : 1) * plan.namesWanted * p.copies) << what << ": " << listed(found);
    EXPECT_EQ(reported.size(), int(found.size())) << what << ": " << reported.join(' ').toStdString();
    reported.removeDuplicates();
    EXPECT_EQ(reported.size(), int(found.size())) << what << ": a name reported twice";
    reported.sort();
    EXPECT_EQ(entriesOf(folders.listed), reported) << what << ": on disk " << listed(found);
    if (both) {
        EXPECT_TRUE(pairsOfOneShot(found)) << what << ": " << listed(found);
    }
}

// Every run of the plan, one after the other.
inline void expectEachRunWritesWhatItReports(const RunPlan &plan)
{
    int run = 0;
    for (const RunRow &row : runsOf(plan))
        expectRunWritesWhatItReports(plan, row, ++run);
}

} // namespace shots
