/*
 * Sets process-wide signal handling and the open file limit through POSIX calls.
 */
#include "platform/desktop/process_setup.h"

#include <csignal>

void setUpProcess()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
    raiseOpenFileLimit();
}

rlim_t raiseOpenFileLimit()
{
    struct rlimit limit;
    // An unreadable limit is reported as unlimited.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return RLIM_INFINITY;
    if (limit.rlim_cur == limit.rlim_max)
        return limit.rlim_cur;
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    // A refused raise changes nothing, so the earlier soft limit is still in force.
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_max : before;
}
