#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

// Tells a wait whether what it waits for may still come. It may while this process, or a process
// it started, goes on using CPU time: a machine busy with other work only makes that slower. Once
// nothing has moved for a long while, or the test's time under ctest is nearly out, the wait ends
// and says on standard error where it waited and why it stopped.
namespace progress {

// Without progress for this long (ms), what a wait waits for will not come; less CPU time than two
// per cent of it counts as none. The tests of the waits themselves shorten it.
inline qint64 &stallMs()
{
    static qint64 ms = 30000;
    return ms;
}

inline qint64 clockNs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

inline qint64 threadCpuNs() { return clockNs(CLOCK_THREAD_CPUTIME_ID); }

// CPU time, in clock ticks, of the processes below pid that still run (with what their own
// ended children used), read from /proc.
inline qint64 liveDescendantTicks(pid_t pid)
{
    struct Entry
    {
        pid_t pid;
        qint64 ticks;
    };
    std::multimap<pid_t, Entry> byParent;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return 0;
    while (const dirent *e = ::readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        char path[300];
        std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buf[1024];
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0)
            continue;
        buf[n] = '\0';
        // "pid (name) state ppid ... utime stime cutime cstime ...": the name may hold anything.
        const char *rest = std::strrchr(buf, ')');
        if (!rest)
            continue;
        char state = 0;
        long long ppid = 0, skip = 0, utime = 0, stime = 0, cutime = 0, cstime = 0;
        if (std::sscanf(rest + 1, " %c %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld", &state, &ppid,
                        &skip, &skip, &skip, &skip, &skip, &skip, &skip, &skip, &skip, &utime, &stime, &cutime, &cstime)
            != 15)
            continue;
        byParent.insert({pid_t(ppid), Entry{pid_t(std::atol(e->d_name)), utime + stime + cutime + cstime}});
    }
    ::closedir(proc);
    qint64 ticks = 0;
    std::vector<pid_t> open{pid};
    while (!open.empty()) {
        const pid_t parent = open.back();
        open.pop_back();
        const auto range = byParent.equal_range(parent);
        for (auto it = range.first; it != range.second; ++it) {
            ticks += it->second.ticks;
            open.push_back(it->second.pid);
        }
    }
    return ticks;
}

// CPU time in ms of this process and of every process it started, running or ended.
inline qint64 treeCpuMs()
{
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    const qint64 endedMs = (qint64(children.ru_utime.tv_sec) + children.ru_stime.tv_sec) * 1000
        + (children.ru_utime.tv_usec + children.ru_stime.tv_usec) / 1000;
    static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const qint64 liveMs = ticksPerSecond > 0 ? liveDescendantTicks(::getpid()) * 1000 / ticksPerSecond : 0;
    return clockNs(CLOCK_PROCESS_CPUTIME_ID) / 1000000 + endedMs + liveMs;
}

// When the running test must have ended (ms since the epoch), from its start and the time ctest
// gives it (OMBRELIX_TEST_TIMEOUT, in seconds) less a margin to fail in; 0 when not known.
inline qint64 testEndsAt()
{
    const char *limit = std::getenv("OMBRELIX_TEST_TIMEOUT");
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!limit || !test)
        return 0;
    const qint64 seconds = std::atoll(limit);
    if (seconds <= 0)
        return 0;
    qint64 margin = qMax<qint64>(10, seconds / 10);
    if (margin >= seconds)
        margin = seconds / 2;
    return test->result()->start_timestamp() + (seconds - margin) * 1000;
}

// Whose CPU time counts as progress.
enum class Waiter {
    Idle, // the waiting thread's own time does not count (it only looks), except what it credits
    Working, // the waiting thread's time counts too (the wait runs inside the loop doing the work)
};

// One wait's look at progress. expectedMs is how long the wait takes on an idle machine at most:
// past it the wait notes once that it goes on. Its notes name file and line; none without a file.
class Watch
{
public:
    Watch(const char *file, int line, int expectedMs, Waiter waiter = Waiter::Idle)
        : file(file), line(line), expectedMs(expectedMs), waiter(waiter), endsAt(testEndsAt()),
          ownStartNs(threadCpuNs())
    {
        clock.start();
        markCpuMs = cpuMs();
    }

    // Counts ns of the waiting thread's CPU time as work for what is waited on (events it handled).
    void credit(qint64 ns) { creditedNs += ns; }
    // For a wait that follows a count of what it waits on: followMoves() before it starts, then
    // moved() whenever the count changes, which is progress as CPU time is.
    void followMoves() { followsMoves = true; }
    void moved() { movedSinceLook = true; }

    // Whether the wait should go on; false, with a line on standard error, once nothing has moved
    // for stallMs() or the test's time is nearly out.
    bool goOn()
    {
        const qint64 now = clock.elapsed();
        // The process tree is looked at about once a second.
        if (now - lastSampleMs < qMin<qint64>(1000, stallMs() / 4))
            return true;
        lastSampleMs = now;
        if (!noted && now > expectedMs && file) {
            noted = true;
            std::fprintf(stderr, "%s:%d: still waiting after %lld ms; going on while the test's processes work\n", file,
                         line, static_cast<long long>(now));
        }
        const qint64 cpu = cpuMs();
        if (movedSinceLook || cpu - markCpuMs >= stallMs() / 50) {
            movedSinceLook = false;
            markCpuMs = cpu;
            markMs = now;
        } else if (now - markMs >= stallMs()) {
            if (file)
                std::fprintf(stderr, "%s:%d: gave up waiting after %lld ms: no process of the test worked%s for %lld ms\n",
                             file, line, static_cast<long long>(now), followsMoves ? " and nothing moved" : "",
                             static_cast<long long>(now - markMs));
            return false;
        }
        if (endsAt > 0 && QDateTime::currentMSecsSinceEpoch() >= endsAt) {
            if (file)
                std::fprintf(stderr, "%s:%d: gave up waiting after %lld ms: the test's time is nearly out\n", file, line,
                         static_cast<long long>(now));
            return false;
        }
        return true;
    }

private:
    qint64 cpuMs() const
    {
        qint64 ms = treeCpuMs();
        if (waiter == Waiter::Idle)
            ms -= (threadCpuNs() - ownStartNs - creditedNs) / 1000000;
        return ms;
    }

    const char *file;
    int line;
    qint64 expectedMs;
    Waiter waiter;
    qint64 endsAt;
    qint64 ownStartNs;
    qint64 creditedNs = 0;
    QElapsedTimer clock;
    qint64 lastSampleMs = 0;
    qint64 markMs = 0;
    qint64 markCpuMs = 0;
    bool noted = false;
    bool movedSinceLook = false;
    bool followsMoves = false;
};

} // namespace progress

// Checks done() every few ms, sleeping between, until it holds or nothing moves (see
// progress::Watch); for threads without an event loop. Returns done().
template <typename Done>
bool waitUntil(Done &&done, int expectedMs = 10000, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    progress::Watch watch(file, line, expectedMs);
    while (!done()) {
        if (!watch.goOn())
            return done();
        ::usleep(2000);
    }
    return true;
}
