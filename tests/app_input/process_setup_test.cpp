#include "platform/desktop/process_setup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What raiseOpenFileLimit leaves, run in a child process that starts at the given limits, so that
// this process keeps its own: the answer and the limits afterwards, or the child's failure.
struct Raised
{
    bool ran = false;
    rlim_t answer = 0, soft = 0, hard = 0;
};

Raised raisedFrom(rlim_t soft, rlim_t hard)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        rlim_t out[3] = {0, 0, 0};
        const struct rlimit start = {soft, hard};
        if (::setrlimit(RLIMIT_NOFILE, &start) != 0)
            ::_exit(2);
        out[0] = raiseOpenFileLimit();
        struct rlimit after;
        ::getrlimit(RLIMIT_NOFILE, &after);
        out[1] = after.rlim_cur;
        out[2] = after.rlim_max;
        const bool written = ::write(pipeFds[1], out, sizeof out) == ssize_t(sizeof out);
        ::_exit(written ? 0 : 3);
    }
    ::close(pipeFds[1]);
    rlim_t in[3] = {0, 0, 0};
    const bool read = pid > 0 && ::read(pipeFds[0], in, sizeof in) == ssize_t(sizeof in);
    ::close(pipeFds[0]);
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return {true, in[0], in[1], in[2]};
}

} // namespace

// The soft limit of open files goes up to the hard one, which stays where it was; a soft limit
// already there is left alone.
TEST(ProcessSetup, TheOpenFileLimitIsRaisedToTheHardLimit)
{
    struct rlimit now;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    const rlim_t hard = now.rlim_max < 4096 ? now.rlim_max : 4096;
    ASSERT_GE(hard, rlim_t(64));
    const struct
    {
        rlim_t soft, hard;
    } cases[] = {{32, 32}, {32, hard}, {hard / 2, hard}, {hard, hard}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.soft) + " of " + std::to_string(c.hard));
        const Raised r = raisedFrom(c.soft, c.hard);
        ASSERT_TRUE(r.ran);
        EXPECT_EQ(r.answer, c.hard);
        EXPECT_EQ(r.soft, c.hard);
        EXPECT_EQ(r.hard, c.hard);
    }
}
