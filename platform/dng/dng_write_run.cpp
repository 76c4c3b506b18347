/*
 * Creates the temporaries' names and clears away files left by writers that died. An flock on the
 * open file marks a temporary as in use, and the system drops it when the last descriptor of that
 * open file is closed, as at the end of a process. A name can be removed between opening and
 * locking, so both the clean-up and dng_own_temporary lock first and then check that the name
 * still leads to the file they hold.
 */
#include "dng_write_run.h"

#include "dng_file_stream_seams.h"
#include "dng_listed_folder.h"
#include "dng_path_look.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

dng_write_run::dng_write_run()
{
    dng_forget_listings();
}

dng_write_run::~dng_write_run()
{
    dng_forget_listings();
}

bool dng_write_run::CleanNow(dng_write_run *run, const std::string &folder)
{
    if (!run)
        return true;
    struct stat st;
    // A folder that cannot be examined is not recorded, so it gives true each time.
    if (::stat(dng_listed_folder(folder).c_str(), &st) != 0)
        return true;
    std::lock_guard<std::mutex> lock(run->fMutex);
    // Device and inode make two spellings of one folder equal; insert tells whether the pair is
    // new.
    return run->fCleaned.insert({uint64_t(st.st_dev), uint64_t(st.st_ino)}).second;
}

namespace {

// Our temporaries' names: the prefix, 12 lower-case hex digits, the suffix. All of one length, so
// that any name the folder takes can be written.
constexpr char kTempPrefix[] = ".ombrelix-";
constexpr char kTempSuffix[] = ".tmp";
constexpr size_t kTempDigits = 12;

std::string tempName(std::mt19937_64 &rng)
{
    // Prefix 10, digits 12, suffix 4 and the closing zero take 27 bytes.
    char name[32];
    std::snprintf(name, sizeof name, "%s%012llx%s", kTempPrefix, (unsigned long long)(rng() & 0xFFFFFFFFFFFFull),
                  kTempSuffix);
    return name;
}

std::mt19937_64 seededRng()
{
    std::random_device rd;
    return std::mt19937_64((uint64_t(rd()) << 32) ^ rd() ^ uint64_t(::getpid()));
}

bool isTempName(const char *name)
{
    const size_t prefix = sizeof kTempPrefix - 1, suffix = sizeof kTempSuffix - 1;
    // The length is compared first, so that the fixed offsets used after it lie within the name.
    if (std::strlen(name) != prefix + kTempDigits + suffix || std::strncmp(name, kTempPrefix, prefix) != 0 ||
        std::strcmp(name + prefix + kTempDigits, kTempSuffix) != 0)
        return false;
    for (size_t i = prefix; i < prefix + kTempDigits; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return false;
    return true;
}

// True when the regular file open as fd starts as our temporaries do: empty (its writer died
// before the first write) or with a TIFF header, as every DNG does.
bool startsAsTemporary(int fd, const struct stat &st)
{
    if (st.st_size == 0)
        return true;
    char head[4];
    // A file of 1 to 3 bytes gives a short read and so does not count as ours.
    return ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) &&
           (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0);
}

} // namespace

std::string dng_take_temp_name(const std::function<bool(const std::string &)> &create)
{
    std::mt19937_64 rng = seededRng();
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string name = tempName(rng);
        if (create(name))
            return name;
        // Only a taken name is worth another try, so create must set errno when it fails.
        if (errno != EEXIST)
            break;
    }
    return std::string();
}

void dng_remove_abandoned_temporaries(const std::string &folder)
{
    dng_reach_temp_step(dng_temp_step::folderScan, folder);
    const int dirFd = ::open(dng_listed_folder(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    DIR *dir = ::fdopendir(dirFd);
    // On success the DIR owns dirFd and closedir closes it; only after a failure must it be closed
    // here.
    if (!dir) {
        ::close(dirFd);
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        if (!isTempName(entry->d_name))
            continue;
        // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO with such a name from
        // stalling the scan.
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            dng_reach_temp_step(dng_temp_step::candidateLock, entry->d_name);
            // The order matters: the lock shows that no writer holds the file, then the name is
            // checked, then the size is read afresh, as it may have grown before the lock was
            // gained. The lock is held until after the unlink.
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && dng_still_named(dirFd, entry->d_name, fd) &&
                ::fstat(fd, &st) == 0 && startsAsTemporary(fd, st))
                ::unlinkat(dirFd, entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

dng_own_temporary::dng_own_temporary(const std::string &folder)
{
    fDirFd.reset(::open(dng_listed_folder(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fDirFd.isOpen())
        return;
    fName = dng_take_temp_name([this](const std::string &name) {
        // O_EXCL makes an existing name fail with EEXIST, which leads dng_take_temp_name to try
        // another.
        fFd.reset(::openat(fDirFd.get(), name.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fFd.isOpen())
            return false;
        // A clean-up that found it before its lock may have removed it: then another name. A
        // file system without flock() locks nothing and removes nothing of others.
        if ((::flock(fFd.get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) &&
            dng_still_named(fDirFd.get(), name.c_str(), fFd.get()))
            return true;
        fFd.reset();
        // Reports the lost name as a taken one, so that the loop goes on. Set after the reset,
        // since closing a file may change errno.
        errno = EEXIST;
        return false;
    });
}

dng_own_temporary::~dng_own_temporary()
{
    // The members are destroyed after this body, so the name goes while both descriptors are still
    // held.
    if (!fName.empty())
        ::unlinkat(fDirFd.get(), fName.c_str(), 0);
}
