// A run in a process short of file descriptors, as a low "ulimit -n" leaves it: the workers'
// threads start, the run ends with its report, and each job is written or refused with its reason
// in the debug log; nothing half-written is left under a final name. The sources carry a preview
// of the size a 5D Mark IV writes, which no step may hand to a thread that needs a descriptor.

#include "../dng/child_process.h"
#include "common/warning_log.h"
#include "conversion_run.h"
#include "cr2/cr2_fixture.h"
#include "engine/progress_codes.h"
#include "platform/desktop/process_setup.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr quint32 Options = CR2_OptCompress | CR2_OptStandardProfile | CR2_OptBothFrames | CR2_OptSkipExisting;
constexpr int kJobs = 16;
constexpr int kWorkers = 8;
constexpr rlim_t kLimit = 256;

QString envText(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

QString sourceOf(const QString &folder, int job)
{
    return QStringLiteral("%1/IMG_%2.CR2").arg(folder).arg(job, 4, 10, QLatin1Char('0'));
}

// Opens descriptors until none is left, then closes `free` of them; the others stay open until
// the holder goes.
class DescriptorsTaken
{
public:
    explicit DescriptorsTaken(int free)
    {
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            held.push_back(fd);
        exhausted = errno == EMFILE;
        for (int i = 0; i < free && !held.empty(); ++i) {
            ::close(held.back());
            held.pop_back();
        }
    }
    ~DescriptorsTaken()
    {
        for (const int fd : held)
            ::close(fd);
    }
    DescriptorsTaken(const DescriptorsTaken &) = delete;
    DescriptorsTaken &operator=(const DescriptorsTaken &) = delete;

    bool exhausted = false;

private:
    std::vector<int> held;
};

} // namespace

// The child's side: the limits lowered to kLimit, soft and hard, and every descriptor but
// DESCRIPTORS_FREE taken, a controller of kWorkers workers runs kJobs both-frames jobs from
// DESCRIPTORS_SOURCES into DESCRIPTORS_OUT; DESCRIPTORS_RESULT is written once the checks ran.
TEST(DescriptorLimitChild, Run)
{
    const QString sources = envText("DESCRIPTORS_SOURCES");
    if (sources.isEmpty())
        GTEST_SKIP() << "run as a child by the other tests of this file";
    const QString out = envText("DESCRIPTORS_OUT");
    const int free = envText("DESCRIPTORS_FREE").toInt();
    const struct rlimit low = {kLimit, kLimit};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(raiseOpenFileLimit(), kLimit);
    CR2_job_list jobs;
    for (int g = 1; g <= kJobs; ++g)
        jobs << jobFor(sourceOf(sources, g), out, Options, g);

    const WarningLog log;
    RunResult r;
    {
        const DescriptorsTaken taken(free);
        ASSERT_TRUE(taken.exhausted);
        r = convert(jobs, kWorkers);
    }
    EXPECT_EQ(r.finished, 1) << "the run's end";
    const QStringList lines = log.lines();
    QSet<QString> done; // the names codes 9 and 10 report
    for (int g = 1; g <= kJobs; ++g) {
        SCOPED_TRACE("job " + std::to_string(g));
        const std::vector<int> &codes = r.codes[g];
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.front(), ProgressStarted);
        // Nothing was there before the run: no name is taken.
        EXPECT_EQ(std::count(codes.begin(), codes.end(), int(ProgressAlreadyExists)), 0);
        const auto has = [&codes](int code) { return std::find(codes.begin(), codes.end(), code) != codes.end(); };
        const bool written = has(ProgressDone1) && has(ProgressDone2);
        const bool refused = std::any_of(codes.begin(), codes.end(), [](int code) {
            return code >= ProgressNameFailed && code <= ProgressNoMemory;
        });
        EXPECT_TRUE(written || refused);
        if (refused) {
            // A line that names one of the job's files, with the reason after it.
            const QRegularExpression reason(
                QStringLiteral("\"[^\"]*/IMG_%1[^\"/]*\".*: \\S").arg(g, 4, 10, QLatin1Char('0')));
            EXPECT_FALSE(lines.filter(reason).isEmpty()) << lines.join('\n').toStdString();
        }
        for (size_t i = 0; i < codes.size(); ++i)
            if (codes[i] == ProgressDone1 || codes[i] == ProgressDone2)
                done << r.texts[g][i];
    }
    // On disk only what was reported written.
    for (const QString &name : QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System))
        EXPECT_TRUE(done.contains(name)) << name.toStdString() << " was not reported written";
    QFile result(envText("DESCRIPTORS_RESULT"));
    ASSERT_TRUE(result.open(QIODevice::WriteOnly));
    result.write(QByteArray::number(done.size()));
}

// However few descriptors are left when the workers start and while they write, from none to
// enough for all, the process lives through the run; the child checks what each job did.
TEST(DescriptorLimit, ARunShortOfDescriptorsEndsWithEachJobWrittenOrRefused)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own: its type checks look at memory "
                    "through a pipe, which a process with none left cannot make";
#endif
    QTemporaryDir dir;
    const QString sources = dir.filePath("sources");
    ASSERT_TRUE(QDir().mkpath(sources));
    Cr2FixtureOptions options;
    options.previewWidth = 6720;
    options.previewHeight = 4480;
    Cr2Fixture fixture;
    std::string error;
    ASSERT_TRUE(makeCr2Fixture(options, fixture, error)) << error;
    const QString first = sourceOf(sources, 1);
    ASSERT_TRUE(writeBytes(first, fixture.file));
    for (int g = 2; g <= kJobs; ++g)
        ASSERT_TRUE(QFile::copy(first, sourceOf(sources, g)));
    int wrote = 0; // DNGs, over all the runs
    for (const int free : {0, 2, 5, 9, 14, 20, 30, 60, 120}) {
        SCOPED_TRACE(std::to_string(free) + " descriptors free");
        const QString out = dir.filePath(QStringLiteral("out-%1").arg(free));
        const QString result = dir.filePath(QStringLiteral("result-%1").arg(free));
        ASSERT_TRUE(QDir().mkpath(out));
        const auto env = [](const char *name, const QString &value) {
            return std::string(name) + "=" + QFile::encodeName(value).toStdString();
        };
        const pid_t child = startChild("DescriptorLimitChild.Run",
                                       {env("DESCRIPTORS_SOURCES", sources), env("DESCRIPTORS_OUT", out),
                                        env("DESCRIPTORS_FREE", QString::number(free)),
                                        env("DESCRIPTORS_RESULT", result)});
        ASSERT_GT(child, 0);
        const int status = waitForChild(child);
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
        QFile f(result);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the child ran no checks";
        wrote += f.readAll().toInt();
        QDir(out).removeRecursively();
    }
    // With descriptors enough, DNGs are written at all.
    EXPECT_GT(wrote, 0);
}
