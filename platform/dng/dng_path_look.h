#pragma once

#include <cstdint>
#include <string>

// What is at a path, looked at without following a link; through its folder as the folder is
// listed (see dng_listed_folder), as an output stream reaches it.
struct dng_path_look
{
    enum class kind { nothing, file, device, link, other };
    // device: a character device; other: a folder, pipe, socket or block device. nothing, with
    // error set, also when the path cannot be looked at.
    kind what = kind::nothing;
    int error = 0;
    bool readOnly = false; // a file whose mode lets nobody write it, or that this process may not
    uint32_t mode = 0;     // the permission bits
    uint64_t device = 0, inode = 0;
};
dng_path_look dng_look_at(const std::string &path);
// The same for name in folder dirFd (AT_FDCWD: name is a path).
dng_path_look dng_look_at(int dirFd, const std::string &name);

// Why the look tells nothing of what is at its path: it failed otherwise than with nothing there
// (ENOENT); empty when it did not.
std::string dng_look_failure(const dng_path_look &look);

// What a writer may do at what a look at its target found: make a file where nothing is, replace
// a file, write a character device in place, or nothing. A device is written only by a stream
// opened at it, never by renaming a file over the node; beside it no DNG of a pair is there to
// keep.
struct dng_target_verdict
{
    enum class use { create, replace, inPlace, refuse };
    use what = use::create;
    // Why a file of a stream's own may not take the name: set for refuse ("it is a symbolic link",
    // "it is no regular file", "it is read-only") and inPlace.
    std::string why;
};
dng_target_verdict dng_judge_target(const dng_path_look &look);

// Why an output stream that replaces may not write at what the look found; empty when it may:
// nothing there, a file it replaces, or a character device, which it writes in place. A look that
// failed (dng_look_failure) finds no place it may write at.
std::string dng_why_not_writable(const dng_path_look &look);

// The folder part of path, with its trailing separator ("" for a bare name).
std::string dng_folder_of(const std::string &path);

// True when name in folder dirFd is the file open as fd.
bool dng_still_named(int dirFd, const char *name, int fd);
