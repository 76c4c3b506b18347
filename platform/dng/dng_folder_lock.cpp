#include "dng_folder_lock.h"

#include "dng_exception.h"
#include "dng_file_stream_seams.h"
#include "dng_listed_folder.h"
#include "dng_path_look.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

// This process's turn at one folder: its threads take the folder's flock() one after another.
struct dng_folder_lock::Turn
{
    std::pair<uint64_t, uint64_t> folder;
    std::mutex mutex;
    std::atomic<std::thread::id> owner{std::thread::id()}; // the thread holding mutex; none while free
    int users = 0; // threads holding or waiting for the turn
};

namespace {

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

// The folder open for its flock(); one this process may not read, only for its turn: flock() then
// fails as where it is not supported.
int openToLock(const std::string &name)
{
    if (dng_refused(dng_refusable_call::folderOpen)) {
        errno = EMFILE;
        return -1;
    }
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES)
        return fd;
    return ::open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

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
    std::string name = dng_folder_of(target);
    if (name.empty())
        name = ".";
    // Through the spelling the folder is listed by, so that every spelling's lock is this one.
    fFd.reset(openToLock(dng_listed_folder(name)));
    struct stat st;
    // Without the folder open, neither this process's turn nor the flock() can be had.
    if (!fFd.isOpen() || ::fstat(fFd.get(), &st) != 0) {
        const int error = errno;
        release();
        ThrowDngError(dng_error_write_file,
                      "Cannot lock the folder " + name + " to name the file: " + std::strerror(error));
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
    while (::flock(fFd.get(), LOCK_EX | LOCK_NB) != 0) {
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
        dng_reach_stage(dng_write_stage::named);
}

void dng_folder_lock::release() noexcept
{
    if (fTurn) {
        // The flock() goes before the turn, so that the next thread finds it free.
        fFd.reset();
        fTurn->owner = std::thread::id();
        fTurn->mutex.unlock();
        std::lock_guard<std::mutex> lock(turnsMutex());
        if (--fTurn->users == 0) {
            turns().erase(fTurn->folder);
            delete fTurn;
        }
        fTurn = nullptr;
    }
    fFd.reset();
}
