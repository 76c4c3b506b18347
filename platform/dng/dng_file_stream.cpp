#include "dng_file_stream.h"

#include "dng_exception.h"
#include "utf8_from_wide.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The calls the test build can make fail as kernels and file systems without them do.
enum class RefusableCall { UnnamedFiles, UnnamedNaming, NoReplaceRename, Link, Exchange };

#ifdef OMBRELIX_DNG_TEST_SEAMS
const char *const kStageNames[] = {"opened", "written", "synced", "named"};

// A variable of the form "STAGE/N:ARGUMENT": fires the Nth time any stream reaches STAGE.
struct StageTrigger
{
    int stage = -1;
    int count = 0;
    std::string argument;
    std::atomic<int> reached{0};

    explicit StageTrigger(const char *variable)
    {
        const char *value = std::getenv(variable);
        char name[16] = {};
        int n = 0, used = 0;
        if (!value || std::sscanf(value, "%15[a-z]/%d:%n", name, &n, &used) != 2 || used == 0 || n <= 0 ||
            !value[used])
            return;
        for (int i = 0; i < 4; ++i)
            if (std::strcmp(name, kStageNames[i]) == 0) {
                stage = i;
                count = n;
                argument = value + used;
            }
    }
    bool fires(dng_write_stage s) { return stage == int(s) && reached.fetch_add(1) + 1 == count; }
};

// Creates PATH.held, then waits until a file at PATH exists (checks every 10 ms, 600 s at most).
void holdUntilReleased(const std::string &path)
{
    const int held = ::open((path + ".held").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (held >= 0)
        ::close(held);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    while (::access(path.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void reachStage(dng_write_stage stage)
{
    static StageTrigger *const signal = new StageTrigger("OMBRELIX_TEST_WRITE_SIGNAL");
    static StageTrigger *const hold = new StageTrigger("OMBRELIX_TEST_WRITE_HOLD");
    if (signal->fires(stage)) {
        const int number = std::atoi(signal->argument.c_str());
        if (number > 0)
            std::raise(number);
    }
    if (hold->fires(stage))
        holdUntilReleased(hold->argument);
    const dng_file_stream_seams &seams = dng_file_stream_test_seams();
    if (seams.stageHook)
        seams.stageHook(stage);
}

bool refused(RefusableCall what)
{
    const dng_file_stream_seams &seams = dng_file_stream_test_seams();
    switch (what) {
    case RefusableCall::UnnamedFiles: return seams.refuseUnnamedFiles;
    case RefusableCall::UnnamedNaming: return seams.refuseUnnamedNaming;
    case RefusableCall::NoReplaceRename: return seams.refuseNoReplaceRename;
    case RefusableCall::Link: return seams.refuseLink;
    case RefusableCall::Exchange: return seams.refuseExchange;
    }
    return false;
}

void beforeNaming(dng_naming_call call)
{
    const dng_file_stream_seams &seams = dng_file_stream_test_seams();
    if (seams.namingHook)
        seams.namingHook(call);
}

void reachTempStep(dng_temp_step step, const std::string &name)
{
    const dng_file_stream_seams &seams = dng_file_stream_test_seams();
    if (seams.tempHook)
        seams.tempHook(step, name);
}
#else
inline void reachStage(dng_write_stage) {}
constexpr bool refused(RefusableCall) { return false; }
inline void beforeNaming(dng_naming_call) {}
inline void reachTempStep(dng_temp_step, const std::string &) {}
#endif

} // namespace

#ifdef OMBRELIX_DNG_TEST_SEAMS
dng_file_stream_seams &dng_file_stream_test_seams()
{
    static dng_file_stream_seams seams = [] {
        dng_file_stream_seams s;
        const char *value = std::getenv("OMBRELIX_TEST_NO_TMPFILE");
        s.refuseUnnamedFiles = value && std::strcmp(value, "1") == 0;
        return s;
    }();
    return seams;
}
#endif

dng_path_look dng_look_at(const std::string &path)
{
    dng_path_look look;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        look.error = errno;
        return look;
    }
    using kind = dng_path_look::kind;
    look.what = S_ISREG(st.st_mode) ? kind::file
        : S_ISCHR(st.st_mode)       ? kind::device
        : S_ISLNK(st.st_mode)       ? kind::link
                                    : kind::other;
    look.mode = uint32_t(st.st_mode & 07777);
    look.device = uint64_t(st.st_dev);
    look.inode = uint64_t(st.st_ino);
    look.readOnly = look.what == kind::file && ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0);
    return look;
}

std::string dng_why_not_writable(const dng_path_look &look)
{
    switch (look.what) {
    case dng_path_look::kind::link: return "it is a symbolic link";
    case dng_path_look::kind::other: return "it is no regular file";
    case dng_path_look::kind::file: return look.readOnly ? "it is read-only" : "";
    case dng_path_look::kind::nothing:
    case dng_path_look::kind::device: break;
    }
    return std::string();
}

bool dng_write_run::CleanNow(dng_write_run *run, const std::string &folder)
{
    if (!run)
        return true;
    struct stat st;
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0)
        return true;
    std::lock_guard<std::mutex> lock(run->fMutex);
    return run->fCleaned.insert({uint64_t(st.st_dev), uint64_t(st.st_ino)}).second;
}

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
    else if (fFd >= 0)
        ::close(fFd);
    if (fDirFd >= 0)
        ::close(fDirFd);
    if (fLockFd >= 0)
        ::close(fLockFd);
    if (fPinFd >= 0)
        ::close(fPinFd);
    if (fKeptFd >= 0)
        ::close(fKeptFd);
}

namespace {

// The folder part of path, with its trailing separator ("" for a bare name).
std::string folderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Our temporaries' names: the prefix, 12 lower-case hex digits, the suffix. All of one length, so
// that any name the folder takes can be written.
constexpr char kTempPrefix[] = ".ombrelix-";
constexpr char kTempSuffix[] = ".tmp";
constexpr size_t kTempDigits = 12;

std::string tempName(std::mt19937_64 &rng)
{
    char name[32];
    std::snprintf(name, sizeof name, "%s%012llx%s", kTempPrefix, (unsigned long long)(rng() & 0xFFFFFFFFFFFFull),
                  kTempSuffix);
    return name;
}

// The folder itself, so that its temporary is found even once the folder has moved.
int openFolder(const std::string &folder)
{
    return ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

std::mt19937_64 seededRng()
{
    std::random_device rd;
    return std::mt19937_64((uint64_t(rd()) << 32) ^ rd() ^ uint64_t(::getpid()));
}

// Tries fresh temporary names until create(name) makes one, or fails otherwise than because the
// name is taken (errno then tells why); returns the name made, or an empty one.
std::string takeTempName(const std::function<bool(const std::string &)> &create)
{
    std::mt19937_64 rng = seededRng();
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string name = tempName(rng);
        if (create(name))
            return name;
        if (errno != EEXIST)
            break;
    }
    return std::string();
}

// Links the unnamed file open as fd at name in folder dirFd (AT_FDCWD: name is a path); fails
// with EEXIST when the name is taken.
int linkUnnamed(int fd, int dirFd, const std::string &name)
{
    if (refused(RefusableCall::UnnamedNaming)) {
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

// True when the unnamed file open as fd can be named in folder. A link at "folder/." looks the file
// up (through /proc/self/fd, else with the right to link by descriptor) and the folder's path, then
// fails with EEXIST before the kernel's later checks (one mount, write access to the folder, the
// file system's own), and creates nothing.
bool canBeNamed(int fd, const std::string &folder)
{
    return linkUnnamed(fd, AT_FDCWD, folder + ".") != 0 && errno == EEXIST;
}

// The second and third ways of naming a temporary without replacing: where the file system
// refuses one it fails as it does there (EINVAL, EPERM).
int renameNoReplace(int dirFd, const char *temp, const std::string &path)
{
    if (refused(RefusableCall::NoReplaceRename)) {
        errno = EINVAL;
        return -1;
    }
    beforeNaming(dng_naming_call::renameNoReplace);
    return ::renameat2(dirFd, temp, AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
}

int linkNoReplace(int dirFd, const char *temp, const std::string &path)
{
    if (refused(RefusableCall::Link)) {
        errno = EPERM;
        return -1;
    }
    beforeNaming(dng_naming_call::linkNoReplace);
    return ::linkat(dirFd, temp, AT_FDCWD, path.c_str(), 0);
}

// True when name in folder dirFd is the file open as fd.
bool stillNamed(int dirFd, const char *name, int fd)
{
    struct stat named, opened;
    return ::fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

bool isTempName(const char *name)
{
    const size_t prefix = sizeof kTempPrefix - 1, suffix = sizeof kTempSuffix - 1;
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
    return ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) &&
           (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0);
}

// Removes the temporaries in folder whose writer is gone, which is when their lock is free. A
// writer locks an unnamed file before it gives it a temporary name, and a named temporary checks
// once locked that its name is still its own, so no live writer's file is taken; a file of our
// name that does not start as ours is some other program's and stays.
void removeAbandonedTemporaries(const std::string &folder)
{
    reachTempStep(dng_temp_step::folderScan, folder);
    const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        if (!isTempName(entry->d_name))
            continue;
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            reachTempStep(dng_temp_step::candidateLock, entry->d_name);
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(dirFd, entry->d_name, fd) &&
                ::fstat(fd, &st) == 0 && startsAsTemporary(fd, st))
                ::unlinkat(dirFd, entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

// The longest wait for another process's hold of a folder lock: its writers hold it for the checks
// and renames of a naming.
constexpr int kFolderLockWaitMs = 10000;

int folderLockWaitMs()
{
#ifdef OMBRELIX_DNG_TEST_SEAMS
    if (dng_file_stream_test_seams().folderLockWaitMs > 0)
        return dng_file_stream_test_seams().folderLockWaitMs;
#endif
    return kFolderLockWaitMs;
}

inline void folderLockWaiting()
{
#ifdef OMBRELIX_DNG_TEST_SEAMS
    if (dng_file_stream_test_seams().folderLockWaiting)
        dng_file_stream_test_seams().folderLockWaiting();
#endif
}

[[noreturn]] void throwNaming(const std::string &path)
{
    ThrowDngError(dng_error_write_file, "Cannot give the file its name " + path + ": " + std::strerror(errno));
}

} // namespace

// This process's turn at one folder: its threads take the folder's flock() one after another.
struct dng_folder_lock::Turn
{
    std::pair<uint64_t, uint64_t> folder;
    std::mutex mutex;
    std::atomic<std::thread::id> owner{std::thread::id()}; // the thread holding mutex; none while free
    int users = 0; // threads holding or waiting for the turn
};

namespace {

std::mutex &turnsMutex()
{
    static std::mutex m;
    return m;
}

// By the folder's device and inode, which are its own while a user holds the folder open.
std::map<std::pair<uint64_t, uint64_t>, dng_folder_lock::Turn *> &turns() // under turnsMutex()
{
    static auto *const byFolder = new std::map<std::pair<uint64_t, uint64_t>, dng_folder_lock::Turn *>;
    return *byFolder;
}

} // namespace

dng_folder_lock::dng_folder_lock(const std::string &target)
{
    std::string name = folderOf(target);
    if (name.empty())
        name = ".";
    fFd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fFd < 0 || ::fstat(fFd, &st) != 0) {
        release();
        return;
    }
    const std::thread::id self = std::this_thread::get_id();
    bool again = false; // this thread holds the turn already
    {
        std::lock_guard<std::mutex> lock(turnsMutex());
        const std::pair<uint64_t, uint64_t> folder{uint64_t(st.st_dev), uint64_t(st.st_ino)};
        Turn *&turn = turns()[folder];
        if (!turn) {
            turn = new Turn;
            turn->folder = folder;
        }
        again = turn->owner.load() == self;
        if (!again) {
            ++turn->users;
            fTurn = turn;
        }
    }
    // Waiting for its own turn, the thread would wait forever.
    if (again) {
        release();
        ThrowProgramError("Cannot lock the folder " + name + " to name the file: this thread holds its lock already");
    }
    // Another thread's hold is waited for as long as it lasts, which nothing bounds.
    if (!fTurn->mutex.try_lock()) {
        folderLockWaiting();
        fTurn->mutex.lock();
    }
    fTurn->owner = self;
    // From here a flock() found held is another process's: this process's threads take it only
    // in their turn.
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(folderLockWaitMs());
    auto pause = std::chrono::microseconds(100);
    while (::flock(fFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return; // not supported: the turn alone keeps this process's writers apart
        folderLockWaiting();
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            release();
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
            ThrowDngError(dng_error_write_file, "Cannot lock the folder " + name + " to name the file: another "
                          "process has held its lock for " + std::to_string(waited) + " ms");
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
}

dng_folder_lock::~dng_folder_lock()
{
    release();
    for (; fNamed > 0; --fNamed)
        reachStage(dng_write_stage::named);
}

void dng_folder_lock::release() noexcept
{
    if (fTurn) {
        // The flock() goes before the turn, so that the next thread finds it free.
        if (fFd >= 0)
            ::close(fFd);
        fFd = -1;
        fTurn->owner = std::thread::id();
        fTurn->mutex.unlock();
        std::lock_guard<std::mutex> lock(turnsMutex());
        if (--fTurn->users == 0) {
            turns().erase(fTurn->folder);
            delete fTurn;
        }
        fTurn = nullptr;
    }
    if (fFd >= 0)
        ::close(fFd);
    fFd = -1;
}

void dng_file_stream::open(const std::string &path, bool output, dng_write_run *run)
{
    fPath = path;
    fOutput = output;
    if (path.empty() || path.find('\0') != std::string::npos)
        ThrowDngError(dng_error_open_file, "Cannot open file: empty path");
    if (!output) {
        // Non-blocking, so that a pipe or a device put in place of the file cannot hold the open.
        fFd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat st;
        if (fFd < 0 || ::fstat(fFd, &st) != 0)
            ThrowDngError(dng_error_open_file, "Cannot open file for reading: " + path);
        if (!S_ISREG(st.st_mode))
            ThrowDngError(dng_error_open_file, "Not a regular file: " + path);
        fFileLength = uint64_t(st.st_size);
        return;
    }
    const dng_path_look there = dng_look_at(path);
    if (there.what == dng_path_look::kind::device) {
        // Written in place; non-blocking, so that a device with no reader fails instead of waiting.
        fFd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened;
        if (fFd >= 0 && (::fstat(fFd, &opened) != 0 || !S_ISCHR(opened.st_mode))) {
            ::close(fFd);
            fFd = -1;
        }
        if (fFd < 0)
            ThrowDngError(dng_error_open_file, "Cannot write at " + path + ": the device cannot be opened");
        fDevice = uint64_t(opened.st_dev);
        fInode = uint64_t(opened.st_ino);
        fPinFd = ::fcntl(fFd, F_DUPFD_CLOEXEC, 0);
        return;
    }
    const std::string why = dng_why_not_writable(there);
    if (fReplace && !why.empty())
        ThrowDngError(dng_error_open_file, "Cannot write at " + path + ": " + why);
    if (there.what == dng_path_look::kind::file) {
        fExisted = true;
        fExistingMode = there.mode & 0777;
    }
    const std::string folder = folderOf(path);
    if (dng_write_run::CleanNow(run, folder))
        removeAbandonedTemporaries(folder);
    if (!openUnnamed(folder))
        openNamedTemp(folder);
    struct stat opened;
    if (::fstat(fFd, &opened) == 0) {
        fDevice = uint64_t(opened.st_dev);
        fInode = uint64_t(opened.st_ino);
        fPinFd = ::fcntl(fFd, F_DUPFD_CLOEXEC, 0);
    }
    // A replaced file keeps its permissions.
    if (fExisted && fReplace)
        ::fchmod(fFd, fExistingMode);
    reachStage(dng_write_stage::opened);
}

bool dng_file_stream::openUnnamed(const std::string &folder)
{
    if (refused(RefusableCall::UnnamedFiles))
        return false;
    // File systems without unnamed files (FAT, exFAT) refuse with EOPNOTSUPP; every other
    // failure is met again, and reported, on the named road.
    fFd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fFd < 0)
        return false;
    // Without /proc and without the right to link a descriptor (CAP_DAC_READ_SEARCH before Linux
    // 6.10) the file could never be named: the named road then.
    if (!canBeNamed(fFd, folder)) {
        ::close(fFd);
        fFd = -1;
        return false;
    }
    lockOutput();
    fUnnamed = true;
    return true;
}

bool dng_file_stream::lockOutput()
{
    // A file system without flock() locks nothing and removes nothing of others.
    if (::flock(fFd, LOCK_EX | LOCK_NB) != 0)
        return errno != EWOULDBLOCK;
    fLockFd = ::fcntl(fFd, F_DUPFD_CLOEXEC, 0);
    return true;
}

void dng_file_stream::openNamedTemp(const std::string &folder)
{
    fDirFd = openFolder(folder);
    if (fDirFd >= 0)
        fTempName = takeTempName([this](const std::string &name) {
            fFd = ::openat(fDirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fFd < 0)
                return false;
            reachTempStep(dng_temp_step::created, name);
            // Another writer that found it unlocked may remove it: then another name.
            if (lockOutput() && stillNamed(fDirFd, name.c_str(), fFd))
                return true;
            ::close(fFd);
            fFd = -1;
            if (fLockFd >= 0)
                ::close(fLockFd);
            fLockFd = -1;
            errno = EEXIST;
            return false;
        });
    if (fFd < 0) {
        ThrowDngError(dng_error_open_file, "Cannot open file for writing: " + fPath);
    }
}

void dng_file_stream::tempNamed() noexcept
{
    fTempName.clear();
    if (fDirFd >= 0)
        ::close(fDirFd);
    fDirFd = -1;
    if (fLockFd >= 0)
        ::close(fLockFd);
    fLockFd = -1;
    if (fKeptFd >= 0)
        ::close(fKeptFd);
    fKeptFd = -1;
}

void dng_file_stream::closeFile()
{
    const int fd = fFd;
    fFd = -1;
    if (::close(fd) != 0)
        ThrowDngError(dng_error_write_file, std::string("Cannot close file: ") + std::strerror(errno));
}

void dng_file_stream::discard() noexcept
{
    if (fFd >= 0)
        ::close(fFd);
    fFd = -1;
    if (!fTempName.empty())
        ::unlinkat(fDirFd, fTempName.c_str(), 0);
    tempNamed();
}

#ifdef OMBRELIX_DNG_TEST_SEAMS
std::string dng_file_stream::TempPath() const
{
    return fTempName.empty() ? std::string() : folderOf(fPath) + fTempName;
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
            const ssize_t got = ::pread(fFd, out, count, off_t(offset));
            if (got <= 0)
                ThrowDngError(dng_error_read_file);
            out += got;
            offset += uint64_t(got);
            count -= uint32_t(got);
            continue;
        }
        const ssize_t got = ::pread(fFd, fBuffer.data(), fBuffer.size(), off_t(offset));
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
        const ssize_t put = ::pwrite(fFd, in, chunk, off_t(offset));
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
        reachStage(dng_write_stage::written);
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
    if (!fOutput || fFd < 0)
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
        if (::fsync(fFd) != 0 && !(direct && (errno == EINVAL || errno == EROFS)))
            ThrowDngError(dng_error_write_file, std::string("Cannot sync file: ") + std::strerror(errno));
        fSynced = true;
        reachStage(dng_write_stage::synced);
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
        std::string why;
        if (fReplace) {
            // This stream writes a file of its own, which would be renamed over the node.
            const dng_path_look there = dng_look_at(path);
            why = there.what == dng_path_look::kind::device
                ? "it is a device, written in place only by a stream opened at it"
                : dng_why_not_writable(there);
        }
        if (!why.empty())
            ThrowDngError(dng_error_write_file, "Cannot replace " + path + ": " + why);
        fFolderLocked = folderLock != nullptr;
        const bool named = fUnnamed ? nameUnnamed(path, alongside) : nameTemp(path, alongside);
        fFolderLocked = false;
        if (!named)
            return false;
        if (alongside)
            nameAlongside(path, *alongside);
    } catch (...) {
        fFolderLocked = false;
        discard();
        throw;
    }
    fCommitted = true;
    tempNamed();
    // A stop at this stage is past the folder lock, which other writers wait for.
    if (folderLock)
        ++folderLock->fNamed;
    else
        reachStage(dng_write_stage::named);
    return true;
}

bool dng_file_stream::IsAt(const std::string &path) const
{
    struct stat st;
    return fOutput && fPinFd >= 0 && ::lstat(path.c_str(), &st) == 0 && uint64_t(st.st_dev) == fDevice &&
           uint64_t(st.st_ino) == fInode;
}

bool dng_file_stream::nameUnnamed(const std::string &path, dng_commit_alongside *alongside)
{
    beforeNaming(dng_naming_call::linkUnnamed);
    if (linkUnnamed(fFd, AT_FDCWD, path) == 0) {
        closeFile();
        return true;
    }
    if (errno != EEXIST)
        throwNaming(path);
    if (!fReplace)
        return false;
    // A file is there: the new one gets a temporary name for the moment of the rename over it.
    fDirFd = openFolder(folderOf(path));
    if (fDirFd < 0)
        throwNaming(path);
    fTempName = takeTempName([this](const std::string &name) { return linkUnnamed(fFd, fDirFd, name) == 0; });
    if (fTempName.empty())
        throwNaming(path);
    closeFile();
    return nameTemp(path, alongside);
}

bool dng_file_stream::nameTemp(const std::string &path, dng_commit_alongside *alongside)
{
    const char *temp = fTempName.c_str();
    if (fReplace) {
        if (alongside && exchangeWith(path, *alongside))
            return true;
        beforeNaming(dng_naming_call::renameOver);
        if (::renameat(fDirFd, temp, AT_FDCWD, path.c_str()) != 0)
            ThrowDngError(dng_error_write_file, std::string("Cannot replace file: ") + std::strerror(errno));
        tempNamed();
        return true;
    }
    if (renameNoReplace(fDirFd, temp, path) == 0) {
        tempNamed();
        return true;
    }
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS)
        throwNaming(path);
    // A file system without the flag: a second link fails as well when the name is taken.
    if (linkNoReplace(fDirFd, temp, path) == 0) {
        ::unlinkat(fDirFd, temp, 0);
        tempNamed();
        return true;
    }
    if (errno == EEXIST)
        return false;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        throwNaming(path);
    // Neither (some FUSE file systems): a check just before the rename, both under a lock on the
    // folder, so that two of our writers never take one name.
    std::unique_ptr<dng_folder_lock> folderLock;
    if (!fFolderLocked)
        folderLock = std::make_unique<dng_folder_lock>(path);
    struct stat st;
    const bool taken = ::lstat(path.c_str(), &st) == 0;
    int renamed = -1, error = 0;
    if (!taken) {
        beforeNaming(dng_naming_call::checkedRename);
        renamed = ::renameat(fDirFd, temp, AT_FDCWD, path.c_str());
        error = errno;
    }
    folderLock.reset();
    if (taken)
        return false;
    errno = error;
    if (renamed != 0)
        throwNaming(path);
    tempNamed();
    return true;
}

bool dng_file_stream::exchangeWith(const std::string &path, dng_commit_alongside &alongside)
{
    if (dng_look_at(path).what != dng_path_look::kind::file)
        return false;
    // Locked before it takes the temporary's name, so that no clean-up takes it for one left.
    fKeptFd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fKeptFd >= 0)
        ::flock(fKeptFd, LOCK_EX | LOCK_NB);
    int exchanged = -1;
    if (refused(RefusableCall::Exchange)) {
        errno = EINVAL;
    } else {
        beforeNaming(dng_naming_call::exchange);
        exchanged = ::renameat2(fDirFd, fTempName.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
    }
    if (exchanged == 0)
        return true;
    const int error = errno;
    if (fKeptFd >= 0)
        ::close(fKeptFd);
    fKeptFd = -1;
    errno = error;
    // The file there went meanwhile: nothing to keep. A file system without the flag replaces
    // it for good, on the road without a naming alongside.
    if (errno == ENOENT)
        return false;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        throwNaming(path);
    alongside.replacedForGood = true;
    return false;
}

void dng_file_stream::nameAlongside(const std::string &path, dng_commit_alongside &alongside)
{
    // Named by an exchange: the replaced file waits at the temporary's name.
    const bool keeping = !fTempName.empty();
    try {
        alongside.name();
    } catch (...) {
        // Neither name without the other: the replaced file comes back over this one, or this
        // one goes; unless some other file took the name meanwhile.
        struct stat st;
        const bool ours = IsAt(path) || (::lstat(path.c_str(), &st) != 0 && errno == ENOENT);
        if (keeping && !(ours && ::renameat(fDirFd, fTempName.c_str(), AT_FDCWD, path.c_str()) == 0))
            alongside.replacedForGood = true;
        if (IsAt(path))
            ::unlink(path.c_str());
        // Whatever is at the temporary's name now is not this stream's to remove.
        tempNamed();
        throw;
    }
    if (keeping)
        ::unlinkat(fDirFd, fTempName.c_str(), 0);
}
