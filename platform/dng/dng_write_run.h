#pragma once

#include "dng_file_descriptor.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>

// One conversion run's writes. A folder is cleaned of abandoned temporaries by the first output
// stream of the run opened in it, under whatever spelling, and by no later one; each stream is
// handed the run it writes in, and a stream of no run cleans its folder itself. The clean-up and
// the temporaries reach a folder through the spelling it is listed by, so that a temporary's lock
// is met whatever spelling its writer was given. What listings of folders found (see
// dng_listed_folder) is forgotten as a run starts and as it ends, so that none outlives it.
class dng_write_run
{
public:
    dng_write_run();
    ~dng_write_run();
    dng_write_run(const dng_write_run &) = delete;
    dng_write_run &operator=(const dng_write_run &) = delete;

    // True when a stream of run (null: of no run) opened in folder is to clean it now: always
    // outside a run, in one only the first time the folder is asked for.
    static bool CleanNow(dng_write_run *run, const std::string &folder);

private:
    std::mutex fMutex;
    std::set<std::pair<uint64_t, uint64_t>> fCleaned; // device and inode of each folder cleaned
};

// Tries fresh temporary names (".ombrelix-<12 hex digits>.tmp") until create(name) makes one, or
// fails otherwise than because the name is taken (errno then tells why); returns the name made,
// or an empty one.
std::string dng_take_temp_name(const std::function<bool(const std::string &)> &create);

// Removes the temporaries in folder whose writer is gone, which is when their lock is free. A
// writer locks an unnamed file before it gives it a temporary name, and a named temporary checks
// once locked that its name is still its own, so no live writer's file is taken; a file of our
// name that does not start as ours is some other program's and stays.
void dng_remove_abandoned_temporaries(const std::string &folder);

// An empty temporary of this process's own in folder, for a question to the folder's file system
// about a name in it: locked while it lives, so that no clean-up takes it, and removed at its end
// (or by a clean-up, should this process die first).
class dng_own_temporary
{
public:
    explicit dng_own_temporary(const std::string &folder);
    ~dng_own_temporary();
    dng_own_temporary(const dng_own_temporary &) = delete;
    dng_own_temporary &operator=(const dng_own_temporary &) = delete;

    // Its name in the folder; empty when none could be made there.
    const std::string &Name() const { return fName; }

private:
    dng_file_descriptor fDirFd;
    dng_file_descriptor fFd;
    std::string fName;
};
