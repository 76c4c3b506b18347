#pragma once

#include <sys/resource.h>

// While it lives, the process may write no file past the given size (when on): a write there
// fails with EFBIG, since the process ignores SIGXFSZ as the program does (setUpProcess).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes, bool on = true) : on(on)
    {
        if (!on)
            return;
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit()
    {
        if (on)
            setrlimit(RLIMIT_FSIZE, &saved);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    const bool on;
    rlimit saved{};
};
