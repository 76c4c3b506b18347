#pragma once

#include "dng_file_descriptor.h"

#include <string>

// The lock every writer of ours takes on a target's folder for the checks before a naming and the
// naming. Threads of this process take it in turn, each waiting as long as another holds it, with
// no bound: what a holder does under the lock (its checks, reads and renames) has none. Only the
// wait for another process's flock() is bounded, past which the constructor throws with the
// reason. A thread holding a folder's lock never takes it again: it passes its lock on (to
// CommitAs), and a second take throws. A folder where flock() is not supported, or that this
// process may not read, is locked against this process's threads only; one that cannot be opened
// at all is refused with the reason.
// Every spelling of a folder takes the one lock of the spelling the folder is listed by.
class dng_folder_lock
{
public:
    // Locks the folder that target, a file's path, is in.
    explicit dng_folder_lock(const std::string &target);
    ~dng_folder_lock();
    dng_folder_lock(const dng_folder_lock &) = delete;
    dng_folder_lock &operator=(const dng_folder_lock &) = delete;

    struct Turn; // this process's turn at one folder

private:
    friend class dng_file_stream;
    void release() noexcept;

    dng_file_descriptor fFd;
    Turn *fTurn = nullptr; // this process's turn at the folder, held while the lock lives
    int fNamed = 0;        // files named under it, whose stage "named" is reached once it is let go
};
