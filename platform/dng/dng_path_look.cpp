/*
 * Finds out what is at an output path and decides whether a writer may create, replace or write in
 * place there. dng_look_at fills a dng_path_look, dng_judge_target turns its kind into a verdict,
 * and dng_why_not_writable joins that verdict with the errors of the look itself. The answer holds
 * only for the moment of the look; dng_still_named checks later whether a name still leads to an
 * open file.
 */
#include "dng_path_look.h"

#include "dng_file_stream_seams.h"
#include "dng_listed_folder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

dng_path_look dng_look_at(const std::string &path)
{
    // Through the folder as it is listed, as the output streams reach it; by its path, so that a
    // look holds no descriptor.
    const std::string folder = dng_folder_of(path), name = path.substr(folder.size());
    // A path that is empty or ends in a slash has no last name to join to the folder, so it is
    // looked at as given.
    if (name.empty())
        return dng_look_at(AT_FDCWD, path);
    return dng_look_at(AT_FDCWD, dng_listed_folder(folder) + name);
}

dng_path_look dng_look_at(int dirFd, const std::string &name)
{
    dng_path_look look;
    struct stat st;
    // Only the last part of the name is tested, and before the system call; a refusal leaves the
    // kind at nothing, with the error set.
    if (const int refused = dng_look_refusal(name.substr(name.rfind('/') + 1))) {
        look.error = refused;
        return look;
    }
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        look.error = errno;
        return look;
    }
    using kind = dng_path_look::kind;
    look.what = S_ISREG(st.st_mode) ? kind::file
        : S_ISCHR(st.st_mode)       ? kind::device
        : S_ISLNK(st.st_mode)       ? kind::link
                                    : kind::other;
    // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
    look.mode = uint32_t(st.st_mode & 07777);
    look.device = uint64_t(st.st_dev);
    look.inode = uint64_t(st.st_ino);
    // The mode is tested as well because an access check succeeds for root even when no write bit
    // is set.
    look.readOnly = look.what == kind::file && ((st.st_mode & 0222) == 0 || ::faccessat(dirFd, name.c_str(), W_OK, 0) != 0);
    return look;
}

std::string dng_look_failure(const dng_path_look &look)
{
    // ENOENT is an answer rather than a failure: nothing is there, and a file can be made.
    if (look.what != dng_path_look::kind::nothing || look.error == 0 || look.error == ENOENT)
        return std::string();
    return std::string("it cannot be looked at: ") + std::strerror(look.error);
}

dng_target_verdict dng_judge_target(const dng_path_look &look)
{
    using use = dng_target_verdict::use;
    switch (look.what) {
    case dng_path_look::kind::nothing: return {use::create, std::string()};
    case dng_path_look::kind::file:
        return look.readOnly ? dng_target_verdict{use::refuse, "it is read-only"} : dng_target_verdict{use::replace, ""};
    case dng_path_look::kind::device:
        return {use::inPlace, "it is a device, written in place only by a stream opened at it"};
    case dng_path_look::kind::link: return {use::refuse, "it is a symbolic link"};
    case dng_path_look::kind::other: break;
    }
    return {use::refuse, "it is no regular file"};
}

std::string dng_why_not_writable(const dng_path_look &look)
{
    // This has to come first: a failed look also has kind nothing, which dng_judge_target would
    // judge as create.
    const std::string failure = dng_look_failure(look);
    if (!failure.empty())
        return failure;
    const dng_target_verdict verdict = dng_judge_target(look);
    // A device's verdict carries a reason too, but it is inPlace, so the result is empty.
    return verdict.what == dng_target_verdict::use::refuse ? verdict.why : std::string();
}

std::string dng_folder_of(const std::string &path)
{
    // "/a/b.dng" gives "/a/" and "b.dng" gives "", so folder plus name always rebuilds the path.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool dng_still_named(int dirFd, const char *name, int fd)
{
    struct stat named, opened;
    // Inode numbers are unique only within one device, so both must match. A symbolic link to the
    // open file does not count, and a failure of either call gives false.
    return ::fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}
