#include "dng_file_stream.h"

#include "dng_exception.h"
#include "dng_file_stream_seams.h"
#include "dng_folder_lock.h"
#include "dng_listed_folder.h"
#include "dng_path_look.h"
#include "dng_write_run.h"
#include "utf8_from_wide.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder itself, so that its temporary is found even once the folder has moved; through the
// spelling it is listed by (listed), as the clean-ups reach it, so that they meet the temporary's
// lock.
int openListedFolder(const std::string &listed)
{
    return ::open(listed.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Links the unnamed file open as fd at name in folder dirFd (AT_FDCWD: name is a path); fails
// with EEXIST when the name is taken.
int linkUnnamed(int fd, int dirFd, const std::string &name)
{
    if (dng_refused(dng_refusable_call::unnamedNaming)) {
        errno = ENOENT;
        return -1;
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0)
        return -1;
    // Without /proc only a process that may link any open file can name it.
    return ::linkat(fd, "", dirFd, name.c_str(), AT_EMPTY_PATH);
}

// True when the unnamed file open as fd can be named in folder dirFd. A link at "." there looks the
// file up (through /proc/self/fd, else with the right to link by descriptor) and the folder, then
// fails with EEXIST before the kernel's later checks (one mount, write access to the folder, the
// file system's own), and creates nothing.
bool canBeNamed(int fd, int dirFd)
{
    return linkUnnamed(fd, dirFd, ".") != 0 && errno == EEXIST;
}

// The second and third ways of naming a temporary without replacing: where the file system
// refuses one it fails as it does there (EINVAL, EPERM).
int renameNoReplace(int dirFd, const char *temp, int toDir, const std::string &to)
{
    if (dng_refused(dng_refusable_call::noReplaceRename)) {
        errno = EINVAL;
        return -1;
    }
    dng_before_naming(dng_naming_call::renameNoReplace);
    return ::renameat2(dirFd, temp, toDir, to.c_str(), RENAME_NOREPLACE);
}

int linkNoReplace(int dirFd, const char *temp, int toDir, const std::string &to)
{
    if (dng_refused(dng_refusable_call::link)) {
        errno = EPERM;
        return -1;
    }
    dng_before_naming(dng_naming_call::linkNoReplace);
    return ::linkat(dirFd, temp, toDir, to.c_str(), 0);
}

[[noreturn]] void throwNaming(const std::string &path)
{
    ThrowDngError(dng_error_write_file, "Cannot give the file its name " + path + ": " + std::strerror(errno));
}

// A second descriptor of the file open as fd; -1, with errno set, when there is none to be had.
int duplicate(int fd)
{
    if (dng_refused(dng_refusable_call::duplicate)) {
        errno = EMFILE;
        return -1;
    }
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

} // namespace

dng_file_stream::dng_file_stream(const char *path, bool output, uint32_t bufferSize, bool replace,
                                 dng_write_run *run)
    : fReplace(replace), fBuffer(std::max<uint32_t>(bufferSize, 512))
{
    open(path ? path : "", output, run);
}

dng_file_stream::dng_file_stream(const wchar_t *path, bool output, uint32_t bufferSize, bool replace,
                                 dng_write_run *run)
    : fReplace(replace), fBuffer(std::max<uint32_t>(bufferSize, 512))
{
    open(utf8FromWide(path), output, run);
}

dng_file_stream::~dng_file_stream()
{
    if (fOutput && !fCommitted)
        discard();
}

void dng_file_stream::open(const std::string &path, bool output, dng_write_run *run)
{
    fPath = path;
    fOutput = output;
    if (path.empty() || path.find('\0') != std::string::npos)
        ThrowDngError(dng_error_open_file, "Cannot open file: empty path");
    if (!output) {
        // Non-blocking, so that a pipe or a device put in place of the file cannot hold the open.
        fFd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st;
        if (!fFd.isOpen() || ::fstat(fFd.get(), &st) != 0)
            ThrowDngError(dng_error_open_file, "Cannot open file for reading: " + path);
        if (!S_ISREG(st.st_mode))
            ThrowDngError(dng_error_open_file, "Not a regular file: " + path);
        fFileLength = uint64_t(st.st_size);
        return;
    }
    const std::string folder = dng_folder_of(path);
    fDirFd.reset(openListedFolder(dng_listed_folder(folder)));
    if (!fDirFd.isOpen()) {
        const int error = errno;
        ThrowDngError(dng_error_open_file, "Cannot open file for writing: " + path + ": " + std::strerror(error));
    }
    const Reached target = reach(path);
    const dng_path_look there = dng_look_at(target.dirFd, target.name);
    const dng_target_verdict verdict = dng_judge_target(there);
    if (verdict.what == dng_target_verdict::use::inPlace) {
        // Written in place; non-blocking, so that a device with no reader fails instead of waiting.
        fFd.reset(::openat(target.dirFd, target.name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened;
        if (fFd.isOpen() && (::fstat(fFd.get(), &opened) != 0 || !S_ISCHR(opened.st_mode)))
            fFd.reset();
        if (!fFd.isOpen())
            ThrowDngError(dng_error_open_file, "Cannot write at " + path + ": the device cannot be opened");
        holdOutput();
        return;
    }
    if (fReplace && verdict.what == dng_target_verdict::use::refuse)
        ThrowDngError(dng_error_open_file, "Cannot write at " + path + ": " + verdict.why);
    if (there.what == dng_path_look::kind::file) {
        fExisted = true;
        fExistingMode = there.mode & 0777;
    }
    if (dng_write_run::CleanNow(run, folder))
        dng_remove_abandoned_temporaries(folder);
    if (!openUnnamed())
        openNamedTemp();
    try {
        holdOutput();
    } catch (...) {
        discard();
        throw;
    }
    // A replaced file keeps its permissions.
    if (fExisted && fReplace)
        ::fchmod(fFd.get(), fExistingMode);
    dng_reach_stage(dng_write_stage::opened);
}

bool dng_file_stream::openUnnamed()
{
    if (dng_refused(dng_refusable_call::unnamedFiles))
        return false;
    // File systems without unnamed files (FAT, exFAT) refuse with EOPNOTSUPP; every other
    // failure is met again, and reported, on the named road.
    fFd.reset(::openat(fDirFd.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!fFd.isOpen())
        return false;
    // Without /proc and without the right to link a descriptor (CAP_DAC_READ_SEARCH before Linux
    // 6.10) the file could never be named: the named road then.
    if (!canBeNamed(fFd.get(), fDirFd.get())) {
        fFd.reset();
        return false;
    }
    // No other process can have the new file yet.
    lockOutput();
    fUnnamed = true;
    return true;
}

bool dng_file_stream::lockOutput()
{
    // A file system without flock() locks nothing and removes nothing of others.
    return ::flock(fFd.get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

void dng_file_stream::holdOutput()
{
    struct stat opened;
    if (::fstat(fFd.get(), &opened) == 0)
        fHoldFd.reset(duplicate(fFd.get()));
    if (!fHoldFd.isOpen()) {
        const int error = errno;
        ThrowDngError(dng_error_open_file, "Cannot hold the file written for " + fPath + ": " + std::strerror(error));
    }
    fDevice = uint64_t(opened.st_dev);
    fInode = uint64_t(opened.st_ino);
}

void dng_file_stream::openNamedTemp()
{
    if (fDirFd.isOpen())
        fTempName = dng_take_temp_name([this](const std::string &name) {
            fFd.reset(::openat(fDirFd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (!fFd.isOpen())
                return false;
            dng_reach_temp_step(dng_temp_step::created, name);
            // Another writer that found it unlocked may remove it: then another name.
            if (lockOutput() && dng_still_named(fDirFd.get(), name.c_str(), fFd.get()))
                return true;
            fFd.reset();
            errno = EEXIST;
            return false;
        });
    if (!fFd.isOpen()) {
        const int error = errno;
        ThrowDngError(dng_error_open_file, "Cannot open file for writing: " + fPath + ": " + std::strerror(error));
    }
}

void dng_file_stream::tempNamed() noexcept
{
    fTempName.clear();
    fAside.clear();
    fExchanged = false;
    fKeptFd.reset();
}

dng_file_stream::Reached dng_file_stream::reach(const std::string &path) const
{
    const std::string folder = dng_folder_of(path);
    if (fNamingHeld && folder == fNamingFolder)
        return {fNamingDirFd.isOpen() ? fNamingDirFd.get() : fDirFd.get(), path.substr(folder.size())};
    if (fDirFd.isOpen() && folder == dng_folder_of(fPath))
        return {fDirFd.get(), path.substr(folder.size())};
    return {AT_FDCWD, path};
}

dng_file_stream::Reached dng_file_stream::written() const
{
    if (!fAside.empty() && !fExchanged)
        return reach(fAside);
    return {fDirFd.get(), fTempName};
}

void dng_file_stream::holdNamingFolder(const std::string &path)
{
    releaseNamingFolder();
    fNamingFolder = dng_folder_of(path);
    // The folder the path leads to now, which a folder gone or moved meanwhile is not; no
    // descriptor more while it is the stream's own.
    const std::string listed = dng_listed_folder(fNamingFolder);
    struct stat there, own;
    const bool stillOwn = fDirFd.isOpen() && ::stat(listed.c_str(), &there) == 0 && ::fstat(fDirFd.get(), &own) == 0 &&
                          there.st_dev == own.st_dev && there.st_ino == own.st_ino;
    if (!stillOwn) {
        fNamingDirFd.reset(openListedFolder(listed));
        if (!fNamingDirFd.isOpen())
            throwNaming(path);
    }
    fNamingHeld = true;
}

void dng_file_stream::releaseNamingFolder() noexcept
{
    fNamingHeld = false;
    fNamingDirFd.reset();
}

std::string dng_file_stream::closeError()
{
    const bool refused = dng_refused(dng_refusable_call::outputClose);
    if (fFd.close() == 0 && !refused)
        return std::string();
    return std::string("Cannot close file: ") + std::strerror(refused ? EIO : errno);
}

void dng_file_stream::closeFile()
{
    const std::string failed = closeError();
    if (!failed.empty())
        ThrowDngError(dng_error_write_file, failed);
}

void dng_file_stream::discard() noexcept
{
    fFd.reset();
    // Once exchanged, what is at the name aside is the file replaced, never this stream's to remove.
    const Reached at = written();
    if (!at.name.empty() && !fExchanged)
        ::unlinkat(at.dirFd, at.name.c_str(), 0);
    tempNamed();
}

#ifdef OMBRELIX_DNG_TEST_SEAMS
std::string dng_file_stream::TempPath() const
{
    return fTempName.empty() ? std::string() : dng_folder_of(fPath) + fTempName;
}
#endif

uint64_t dng_file_stream::DoGetLength()
{
    if (fOutput)
        return std::max(fFileLength, fBufferOffset + fBufferUsed);
    return fFileLength;
}

void dng_file_stream::DoRead(void *data, uint32_t count, uint64_t offset)
{
    if (fOutput)
        ThrowDngError(dng_error_read_file, "Stream is write-only");
    if (offset > fFileLength || count > fFileLength - offset)
        ThrowEndOfFile(offset, count, fFileLength);
    uint8_t *out = static_cast<uint8_t *>(data);
    while (count) {
        if (offset >= fBufferOffset && offset < fBufferOffset + fBufferUsed) {
            const uint32_t within = uint32_t(offset - fBufferOffset);
            const uint32_t n = std::min(count, fBufferUsed - within);
            std::memcpy(out, fBuffer.data() + within, n);
            out += n;
            offset += n;
            count -= n;
            continue;
        }
        if (count >= fBuffer.size()) {
            // Large reads bypass the buffer.
            const ssize_t got = ::pread(fFd.get(), out, count, off_t(offset));
            if (got <= 0)
                ThrowDngError(dng_error_read_file);
            out += got;
            offset += uint64_t(got);
            count -= uint32_t(got);
            continue;
        }
        const ssize_t got = ::pread(fFd.get(), fBuffer.data(), fBuffer.size(), off_t(offset));
        if (got <= 0)
            ThrowDngError(dng_error_read_file);
        fBufferOffset = offset;
        fBufferUsed = uint32_t(got);
    }
}

void dng_file_stream::writeAll(const void *data, uint64_t count, uint64_t offset)
{
    const uint8_t *in = static_cast<const uint8_t *>(data);
    while (count) {
        const size_t chunk = size_t(std::min<uint64_t>(count, 1u << 30));
        const ssize_t put = ::pwrite(fFd.get(), in, chunk, off_t(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            ThrowDngError(dng_error_write_file, std::string("Cannot write file: ") + std::strerror(errno));
        in += put;
        offset += uint64_t(put);
        count -= uint64_t(put);
    }
    fFileLength = std::max(fFileLength, offset);
    if (!fWritten) {
        fWritten = true;
        dng_reach_stage(dng_write_stage::written);
    }
}

void dng_file_stream::flushBuffer()
{
    if (fBufferUsed) {
        const uint32_t n = fBufferUsed;
        fBufferUsed = 0;
        writeAll(fBuffer.data(), n, fBufferOffset);
    }
}

void dng_file_stream::DoWrite(const void *data, uint32_t count, uint64_t offset)
{
    if (!fOutput || !fFd.isOpen())
        ThrowDngError(dng_error_write_file, "Stream is not open for writing");
    if (offset != fBufferOffset + fBufferUsed) {
        flushBuffer();
        fBufferOffset = offset;
    }
    if (fBufferUsed + uint64_t(count) > fBuffer.size()) {
        flushBuffer();
        if (count >= fBuffer.size()) {
            writeAll(data, count, offset);
            fBufferOffset = offset + count;
            return;
        }
        fBufferOffset = offset;
    }
    std::memcpy(fBuffer.data() + fBufferUsed, data, count);
    fBufferUsed += count;
}

void dng_file_stream::DoFlush()
{
    if (fOutput)
        flushBuffer();
}

void dng_file_stream::Complete()
{
    if (!fOutput || fSynced || fCommitted)
        return;
    try {
        flushBuffer();
        const bool direct = !fUnnamed && fTempName.empty();
        if (::fsync(fFd.get()) != 0 && !(direct && (errno == EINVAL || errno == EROFS)))
            ThrowDngError(dng_error_write_file, std::string("Cannot sync file: ") + std::strerror(errno));
        fSynced = true;
        dng_reach_stage(dng_write_stage::synced);
        if (direct) {
            closeFile();
            fCommitted = true;
        } else if (!fUnnamed) {
            // The named temporary is complete; only its name is left to change.
            closeFile();
        }
    } catch (...) {
        discard();
        throw;
    }
}

bool dng_file_stream::CommitAs(const std::string &path, dng_folder_lock *folderLock,
                               dng_commit_alongside *alongside)
{
    Complete();
    if (!fOutput || fCommitted) {
        if (alongside)
            alongside->name();
        return true;
    }
    try {
        if (path.empty() || path.find('\0') != std::string::npos)
            ThrowDngError(dng_error_write_file, "Cannot name the file: empty path");
        if (!fNamingHeld || dng_folder_of(path) != fNamingFolder)
            holdNamingFolder(path);
        // This stream writes a file of its own, renamed over what is at the name: only a file
        // it may replace, or nothing.
        const Reached target = reach(path);
        const std::string why = fReplace ? dng_judge_target(dng_look_at(target.dirFd, target.name)).why : std::string();
        if (!why.empty())
            ThrowDngError(dng_error_write_file, "Cannot replace " + path + ": " + why);
        // Whatever the naming alongside needs is had before anything is named.
        if (alongside && alongside->ready)
            alongside->ready();
        fFolderLocked = folderLock != nullptr;
        const bool named = fUnnamed ? nameUnnamed(path, alongside) : nameTemp(path, alongside);
        if (named && alongside)
            nameAlongside(path, *alongside);
        fFolderLocked = false;
        releaseNamingFolder();
        if (!named)
            return false;
    } catch (...) {
        fFolderLocked = false;
        discard();
        releaseNamingFolder();
        throw;
    }
    fCommitted = true;
    tempNamed();
    // A stop at this stage is past the folder lock, which other writers wait for.
    if (folderLock)
        ++folderLock->fNamed;
    else
        dng_reach_stage(dng_write_stage::named);
    return true;
}

void dng_file_stream::ReadyToName(const std::string &path)
{
    if (fOutput && !fCommitted)
        holdNamingFolder(path);
}

bool dng_file_stream::IsAt(const std::string &path) const
{
    if (!fOutput || !fHoldFd.isOpen())
        return false;
    const Reached target = reach(path);
    const dng_path_look there = dng_look_at(target.dirFd, target.name);
    return there.what != dng_path_look::kind::nothing && there.device == fDevice && there.inode == fInode;
}

bool dng_file_stream::nameUnnamed(const std::string &path, dng_commit_alongside *alongside)
{
    dng_before_naming(dng_naming_call::linkUnnamed);
    const Reached target = reach(path);
    if (linkUnnamed(fFd.get(), target.dirFd, target.name) == 0) {
        // Synced and named: a close that fails now takes nothing of the file.
        fNote = closeError();
        return true;
    }
    if (errno != EEXIST)
        throwNaming(path);
    if (!fReplace)
        return false;
    // A file is there: the new one gets a temporary name for the moment of the rename over it.
    fTempName = dng_take_temp_name(
        [this](const std::string &name) { return linkUnnamed(fFd.get(), fDirFd.get(), name) == 0; });
    if (fTempName.empty())
        throwNaming(path);
    closeFile();
    return nameTemp(path, alongside);
}

bool dng_file_stream::nameTemp(const std::string &path, dng_commit_alongside *alongside)
{
    const Reached target = reach(path);
    if (fReplace) {
        bool forGood = false;
        if (alongside && exchangeWith(path, forGood))
            return true;
        dng_before_naming(dng_naming_call::renameOver);
        const Reached from = written();
        if (::renameat(from.dirFd, from.name.c_str(), target.dirFd, target.name.c_str()) != 0)
            ThrowDngError(dng_error_write_file, std::string("Cannot replace file: ") + std::strerror(errno));
        // Only now is the file there gone.
        if (forGood)
            alongside->replacedForGood = true;
        tempNamed();
        return true;
    }
    if (renameWithoutReplacing(written(), path) == 0) {
        tempNamed();
        return true;
    }
    if (errno == EEXIST)
        return false;
    throwNaming(path);
}

int dng_file_stream::renameWithoutReplacing(const Reached &from, const std::string &path)
{
    const Reached target = reach(path);
    const char *name = from.name.c_str();
    if (renameNoReplace(from.dirFd, name, target.dirFd, target.name) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without the flag: a second link fails as well when the name is taken.
    if (linkNoReplace(from.dirFd, name, target.dirFd, target.name) == 0) {
        ::unlinkat(from.dirFd, name, 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return -1;
    // Neither (some FUSE file systems): a check just before the rename, both under a lock on the
    // folder, so that two of our writers never take one name.
    std::unique_ptr<dng_folder_lock> folderLock;
    if (!fFolderLocked)
        folderLock = std::make_unique<dng_folder_lock>(path);
    const dng_path_look there = dng_look_at(target.dirFd, target.name);
    // A name that cannot be looked at may be taken: it is not renamed to.
    int renamed = -1, error = there.what != dng_path_look::kind::nothing ? EEXIST : there.error;
    if (error == ENOENT) {
        dng_before_naming(dng_naming_call::checkedRename);
        renamed = ::renameat(from.dirFd, name, target.dirFd, target.name.c_str());
        error = errno;
    }
    folderLock.reset();
    errno = error;
    return renamed;
}

bool dng_file_stream::exchangeWith(const std::string &path, bool &forGood)
{
    const Reached target = reach(path);
    const dng_path_look there = dng_look_at(target.dirFd, target.name);
    if (there.what == dng_path_look::kind::nothing && there.error != ENOENT) {
        errno = there.error;
        throwNaming(path);
    }
    if (there.what != dng_path_look::kind::file)
        return false;
    // Held and locked before it is set aside, so that no other writer of ours takes it meanwhile;
    // one that cannot be held so is not replaced. Where flock() is not supported, no writer can
    // lock it either.
    if (dng_refused(dng_refusable_call::keepAside))
        errno = EMFILE;
    else
        fKeptFd.reset(::openat(target.dirFd, target.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fKeptFd.isOpen() && errno == ENOENT)
        return false; // gone meanwhile: nothing to keep
    const std::string cannotKeep = "Cannot keep the file at " + path + " aside: ";
    if (!fKeptFd.isOpen()) {
        const int error = errno;
        ThrowDngError(dng_error_write_file, cannotKeep + std::strerror(error));
    }
    if (::flock(fKeptFd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        ThrowDngError(dng_error_write_file, cannotKeep + "another process holds its lock");
    // The file replaced takes, by the exchange, the name this one has then: one no clean-up takes,
    // whatever becomes of this stream or its process afterwards.
    takeAsideName(path);
    int exchanged = -1;
    const Reached aside = reach(fAside);
    if (dng_refused(dng_refusable_call::exchange)) {
        errno = EINVAL;
    } else {
        dng_before_naming(dng_naming_call::exchange);
        exchanged = ::renameat2(aside.dirFd, aside.name.c_str(), target.dirFd, target.name.c_str(), RENAME_EXCHANGE);
    }
    if (exchanged == 0) {
        fExchanged = true;
        return true;
    }
    const int error = errno;
    fKeptFd.reset();
    errno = error;
    // The file there went meanwhile: nothing to keep. A file system without the flag replaces
    // it for good, on the road without a naming alongside.
    if (errno == ENOENT)
        return false;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        throwNaming(path);
    forGood = true;
    return false;
}

void dng_file_stream::takeAsideName(const std::string &path)
{
    // "NAME.old.EXT", then "NAME.old-2.EXT" and on: never a temporary's name, which a clean-up
    // would take once its lock is gone.
    const size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        dot = path.size();
    const std::string stem = path.substr(0, dot), suffix = path.substr(dot);
    const Reached temp{fDirFd.get(), fTempName};
    constexpr int kMostAsideNames = 9999;
    for (int n = 1; n <= kMostAsideNames; ++n) {
        const std::string name = stem + ".old" + (n > 1 ? "-" + std::to_string(n) : std::string()) + suffix;
        if (renameWithoutReplacing(temp, name) == 0) {
            fTempName.clear();
            fAside = name;
            return;
        }
        if (errno != EEXIST) {
            const int error = errno;
            ThrowDngError(dng_error_write_file, "Cannot keep the file at " + path + " aside: cannot name it " + name +
                                                    ": " + std::strerror(error));
        }
    }
    ThrowDngError(dng_error_write_file, "Cannot keep the file at " + path + " aside: every name from " + stem +
                                            ".old" + suffix + " to " + stem + ".old-" +
                                            std::to_string(kMostAsideNames) + suffix + " is taken");
}

void dng_file_stream::nameAlongside(const std::string &path, dng_commit_alongside &alongside)
{
    // Named by an exchange: the replaced file waits at the name aside.
    const bool keeping = fExchanged;
    try {
        alongside.name();
    } catch (...) {
        // Neither name without the other: the replaced file comes back over this one, or this
        // one goes; unless some other file took the name meanwhile.
        const Reached target = reach(path);
        const dng_path_look there = dng_look_at(target.dirFd, target.name);
        const bool ours = IsAt(path) || (there.what == dng_path_look::kind::nothing && there.error == ENOENT);
        if (keeping) {
            const Reached aside = reach(fAside);
            if (!(ours && ::renameat(aside.dirFd, aside.name.c_str(), target.dirFd, target.name.c_str()) == 0)) {
                alongside.replacedForGood = true;
                alongside.keptAt = fAside;
            }
        }
        if (IsAt(path))
            ::unlinkat(target.dirFd, target.name.c_str(), 0);
        // Whatever is at the name aside now is not this stream's to remove.
        tempNamed();
        throw;
    }
    if (keeping) {
        const Reached aside = reach(fAside);
        if (::unlinkat(aside.dirFd, aside.name.c_str(), 0) != 0 && errno != ENOENT) {
            const int error = errno;
            fNote += std::string(fNote.empty() ? "" : "; ") + "the file it replaced could not be removed: it lies whole at \"" +
                     fAside + "\": " + std::strerror(error);
        }
    }
}
