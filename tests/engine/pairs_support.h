#pragma once

// What the tests of DNG pairs share: a case's folder, a pair's job, and runs of jobs with their
// debug log.

#include "../dng/file_system_support.h"
#include "../dng/child_process.h"
#include "common/case_name.h"
#include "common/oracle.h"
#include "common/warning_log.h"
#include "conversion_run.h"
#include "shots.h"
#include "cr2/cr2_fixture.h"
#include "engine/dng/shot_identity.h"
#include "engine/processing_thread.h"
#include "engine/progress_codes.h"

#include "dng_exception.h"
#include "dng_file_stream_seams.h"
#include "dng_path_look.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <iostream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace pairs {

constexpr quint32 Base = CR2_OptCompress | CR2_OptStandardProfile | CR2_OptBothFrames;

inline std::string envValue(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

// A case's own output folder, out-N, and the pair of names the cases look at in it.
struct CaseFolder
{
    QString out, first, second;
};

inline CaseFolder caseFolder(const QTemporaryDir &dir, int number)
{
    const QString out = dir.filePath(QStringLiteral("out-%1").arg(number));
    EXPECT_TRUE(QDir().mkpath(out));
    return {out, out + "/IMG_0001-1.dng", out + "/IMG_0001-2.dng"};
}

// A both-frames job of source into out under the names IMG_0001-1.dng and IMG_0001-2.dng,
// whatever the source is called.
inline CR2_job_item pairJob(const QString &source, const QString &out, quint32 options, int group = 3)
{
    CR2_job_item job = jobFor(source, out, Base | options, group);
    job.firstOutputName = "IMG_0001-1.dng";
    job.secondOutputName = "IMG_0001-2.dng";
    return job;
}

// Writes source's pair into out; fails unless both DNGs are written.
inline ::testing::AssertionResult pairWritten(const QString &source, const QString &out, quint32 options = 0)
{
    const std::vector<int> written{1, 2, 3, 4, 7, 9, 5, 6, 8, 10, 11};
    const RunResult r = convert({pairJob(source, out, options)});
    const auto codes = r.codes.find(3);
    if (codes != r.codes.end() && codes->second == written)
        return ::testing::AssertionSuccess();
    std::string sent;
    if (codes != r.codes.end())
        for (int code : codes->second)
            sent += " " + std::to_string(code);
    return ::testing::AssertionFailure() << "the pair of " << source.toStdString() << " was not written; codes" << sent;
}

// Runs the jobs; what they sent to the debug log goes to log.
inline RunResult convertLogged(const CR2_job_list &jobs, QString &log)
{
    const WarningLog warnings;
    const RunResult r = convert(jobs);
    log = warnings.lines().join('\n');
    return r;
}

// What is at path, to tell whether it was touched: its kind, and a file's bytes or a link's target.
inline QString stateOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("nothing");
    if (S_ISLNK(st.st_mode))
        return "link to " + QFileInfo(path).symLinkTarget();
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("mode %1").arg(st.st_mode & S_IFMT);
    return QStringLiteral("file %1 %2").arg(st.st_ino).arg(QString::fromLatin1(contentOf(path).toHex().left(64)));
}

} // namespace pairs
