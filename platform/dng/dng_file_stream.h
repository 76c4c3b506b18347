#pragma once

#include "dng_stream.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The moments of an output stream's life, for tests that stop a write at one of them.
enum class dng_write_stage { opened, written, synced, named };

// The calls that may give an output file its final name: the unnamed file linked at it, a
// temporary renamed over it or exchanged with the file there (which then waits at the temporary's
// name), renamed or linked without replacing, and renamed after the check that the name is free
// (the last road, inside its lock).
enum class dng_naming_call { linkUnnamed, renameOver, exchange, renameNoReplace, linkNoReplace, checkedRename };

// The clean-up's steps and a named temporary's birth: a folder about to be read for abandoned
// temporaries, a temporary of another writer opened and about to be locked, a new temporary
// created and about to be locked.
enum class dng_temp_step { folderScan, candidateLock, created };

#ifdef OMBRELIX_DNG_TEST_SEAMS
// Seams of the test build. stageHook is called at each stage of every output stream; namingHook
// just before each naming call, after every check; tempHook at each dng_temp_step, with the
// folder or the temporary's name. The refusals make calls fail as file systems and kernels without them do:
// refuseUnnamedFiles O_TMPFILE (FAT, exFAT), refuseUnnamedNaming both ways of naming an unnamed
// file (/proc/self/fd and AT_EMPTY_PATH), refuseNoReplaceRename RENAME_NOREPLACE, refuseLink a
// second link (with both of the last refused, as on some FUSE file systems, the name is checked
// and renamed to), refuseExchange RENAME_EXCHANGE (exFAT through FUSE). For a whole program, OMBRELIX_TEST_NO_TMPFILE=1 sets refuseUnnamedFiles,
// OMBRELIX_TEST_WRITE_SIGNAL="STAGE/N:SIGNAL" raises SIGNAL the Nth time any stream reaches STAGE
// (opened, written, synced, named), and OMBRELIX_TEST_WRITE_HOLD="STAGE/N:PATH" makes that stream
// create PATH.held and wait until PATH exists (at most 600 s).
struct dng_file_stream_seams
{
    std::function<void(dng_write_stage)> stageHook;
    std::function<void(dng_naming_call)> namingHook;
    std::function<void(dng_temp_step, const std::string &)> tempHook;
    bool refuseUnnamedFiles = false;
    bool refuseUnnamedNaming = false;
    bool refuseNoReplaceRename = false;
    bool refuseLink = false;
    bool refuseExchange = false;
    // When above zero, how long another process's hold of a folder lock is waited for, in place
    // of the program's bound; folderLockWaiting is called each time the lock is found held, by a
    // thread of this process or by another process.
    int folderLockWaitMs = 0;
    std::function<void()> folderLockWaiting;
};
dng_file_stream_seams &dng_file_stream_test_seams();
#endif

// One conversion run's writes. A folder is cleaned of abandoned temporaries by the first output
// stream of the run opened in it and by no later one; each stream is handed the run it writes in,
// and a stream of no run cleans its folder itself.
class dng_write_run
{
public:
    dng_write_run() = default;
    dng_write_run(const dng_write_run &) = delete;
    dng_write_run &operator=(const dng_write_run &) = delete;

    // True when a stream of run (null: of no run) opened in folder is to clean it now: always
    // outside a run, in one only the first time the folder is asked for.
    static bool CleanNow(dng_write_run *run, const std::string &folder);

private:
    std::mutex fMutex;
    std::set<std::pair<uint64_t, uint64_t>> fCleaned; // device and inode of each folder cleaned
};

// What is at a path, looked at without following a link.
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

// Why an output stream that replaces may not write at what the look found ("it is a symbolic
// link", "it is no regular file", "it is read-only"); empty when it may: nothing there, a file it
// replaces, or a character device, which it writes in place.
std::string dng_why_not_writable(const dng_path_look &look);

// The lock every writer of ours takes on a target's folder for the checks before a naming and the
// naming. Threads of this process take it in turn, each waiting as long as another holds it, with
// no bound: what a holder does under the lock (its checks, reads and renames) has none. Only the
// wait for another process's flock() is bounded, past which the constructor throws with the
// reason. A thread holding a folder's lock never takes it again: it passes its lock on (to
// CommitAs), and a second take throws. A folder where flock() is not supported is not locked.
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

    int fFd = -1;
    Turn *fTurn = nullptr; // this process's turn at the folder, held while the lock lives
    int fNamed = 0;        // files named under it, whose stage "named" is reached once it is let go
};

// A naming that goes with an output stream's own, in CommitAs: name names the other file and
// throws when it cannot.
struct dng_commit_alongside
{
    std::function<void()> name;
    // Set when the file the stream replaced is not kept aside (the file system cannot exchange two
    // names) or could not be put back: after a throw of name it is gone.
    bool replacedForGood = false;
};

// Buffered stream on a file.
//
// For reading it opens the file itself, which must be a regular file. For writing it never touches
// the target until the end: the bytes go to an unnamed file in the target's folder where the file
// system has them and the process can name them, else to a new temporary file of a fixed-length
// name there (".ombrelix-<12 hex digits>.tmp"); CommitAs() flushes it to disk and gives it the target's
// name. With replace, a file at that name is replaced at once and its permissions kept; without
// it, a name that is taken is never replaced. A stream destroyed without a commit removes its
// temporary file, so a failed write leaves nothing behind and an existing target unchanged. A
// temporary name is held under flock() while its stream lives, and opening an output stream
// removes the temporaries in its folder whose lock is free (their writer died) and whose content
// starts as a temporary's does, once per folder in the stream's dng_write_run. What the stream
// may write over is what dng_why_not_writable() allows: with replace, anything else at the target
// is refused; without it, a name taken is left to the commit. A character device (such as
// /dev/null) at the target when the stream opens is written directly; one found at the name at
// the commit is refused, never replaced. No open blocks.
class dng_file_stream : public dng_stream
{
public:
    // run: the run an output stream writes in, which outlives it; null for none.
    dng_file_stream(const char *path, bool output = false, uint32_t bufferSize = 8192, bool replace = true,
                    dng_write_run *run = nullptr);
    dng_file_stream(const wchar_t *path, bool output = false, uint32_t bufferSize = 8192, bool replace = true,
                    dng_write_run *run = nullptr);
    ~dng_file_stream() override;

    // Output only: writes out the buffer and syncs; the file then waits only for its name, and
    // stays complete and unnamed as long as the stream lives. CommitAs does it when it is not
    // done. Throws on failure, after which the file is gone.
    void Complete();
    // Output only: completes the file and gives it the name path in the target's file system
    // (another name in its folder); folderLock, when given, is the caller's lock on that folder,
    // under which the naming runs. Returns false when the stream does not replace and the name is
    // taken: the file stays ready for another name. Throws on every other failure, after which
    // the file is gone. With alongside, its name() runs under the same lock once this file is
    // named; a file this one replaced waits meanwhile at this one's temporary name, and is
    // removed when name() returns, or put back at path when it throws, this file then gone and
    // the exception passed on (where it cannot wait so, see replacedForGood).
    bool CommitAs(const std::string &path, dng_folder_lock *folderLock = nullptr,
                  dng_commit_alongside *alongside = nullptr);
    bool IsCommitted() const { return fCommitted; }
    // True when path (a link not followed) names this stream's output file, named or not yet: the
    // stream holds the file open while it lives, so no later file can take its device and inode.
    bool IsAt(const std::string &path) const;

#ifdef OMBRELIX_DNG_TEST_SEAMS
    // CommitAs under the target's own name.
    bool Commit() { return CommitAs(fPath); }
    // True when the output is an unnamed file until its commit.
    bool IsUnnamed() const { return fUnnamed; }
    // The named temporary file an output stream writes to (empty for unnamed, direct or read
    // streams).
    std::string TempPath() const;
#endif

protected:
    uint64_t DoGetLength() override;
    void DoRead(void *data, uint32_t count, uint64_t offset) override;
    void DoWrite(const void *data, uint32_t count, uint64_t offset) override;
    void DoFlush() override;

private:
    void open(const std::string &path, bool output, dng_write_run *run);
    bool openUnnamed(const std::string &folder);
    void openNamedTemp(const std::string &folder);
    // Locks the new output file, through a descriptor of its own that outlives fFd's close; false
    // when another process holds the lock.
    bool lockOutput();
    bool nameUnnamed(const std::string &path, dng_commit_alongside *alongside);
    bool nameTemp(const std::string &path, dng_commit_alongside *alongside);
    // Exchanges the temporary with the file at path, which then waits at the temporary's name,
    // held as fKeptFd; false when nothing is there to keep or the file system cannot exchange.
    bool exchangeWith(const std::string &path, dng_commit_alongside &alongside);
    // Runs alongside.name() once this file is named at path; see CommitAs.
    void nameAlongside(const std::string &path, dng_commit_alongside &alongside);
    // The named temporary has its final name (or is gone): forgets it and lets its lock go.
    void tempNamed() noexcept;
    void flushBuffer();
    void writeAll(const void *data, uint64_t count, uint64_t offset);
    // Closes the output file, which the stream no longer holds; throws when the close fails.
    void closeFile();
    void discard() noexcept;

    int fFd = -1;
    int fLockFd = -1; // the output file again, holding its flock() until it is named or removed
    int fPinFd = -1;  // the output file once more, kept open while the stream lives
    int fKeptFd = -1; // the file replaced, while it waits at fTempName, locked against clean-ups
    bool fOutput = false;
    bool fCommitted = false;
    bool fReplace = true;
    bool fUnnamed = false;
    bool fSynced = false;
    bool fWritten = false;
    bool fExisted = false;  // a file was at the target when the stream opened
    bool fFolderLocked = false; // the naming runs under the folder lock already
    uint32_t fExistingMode = 0;
    std::string fPath;
    std::string fTempName; // the named temporary, in folder fDirFd
    int fDirFd = -1;
    std::vector<uint8_t> fBuffer;
    uint64_t fBufferOffset = 0; // file position of fBuffer[0]
    uint32_t fBufferUsed = 0;   // bytes valid (read) or pending (write)
    uint64_t fFileLength = 0;
    uint64_t fDevice = 0, fInode = 0; // the output file's, its own while fPinFd holds it
};
