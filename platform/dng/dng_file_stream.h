#pragma once

#include "dng_file_descriptor.h"
#include "dng_stream.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class dng_folder_lock;
class dng_write_run;

// A naming that goes with an output stream's own, in CommitAs: name names the other file and
// throws when it cannot.
struct dng_commit_alongside
{
    std::function<void()> name;
    // When set, run before anything is named: takes what name() needs (see ReadyToName), so that
    // where it cannot be had the commit throws with nothing changed.
    std::function<void()> ready;
    // Set when the file the stream replaced is not kept aside (the file system cannot exchange two
    // names) or could not be put back: after a throw of name it is gone from its path.
    bool replacedForGood = false;
    // Where the file replaced lies whole when it could not be put back ("NAME.old.EXT" beside it);
    // empty when it is gone or back.
    std::string keptAt;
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
// may write at is what dng_judge_target() allows: with replace, what it refuses is refused at the
// open; without it, a name taken is left to the commit. A character device (such as /dev/null) at
// the target when the stream opens is written in place; one found at the name at the commit is
// refused, never replaced. An output stream that cannot hold its file open beside the descriptor
// it writes through fails at its open, with the reason. No open blocks.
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
    // the file is gone. With alongside, its ready() runs before anything is named and its name()
    // under the same lock once this file is named; a file this one replaced waits meanwhile beside
    // path under a name no clean-up takes, "NAME.old.EXT" (or "NAME.old-2.EXT" and on: the first
    // free one, which this file takes before it is exchanged with the file there), and is removed
    // when name() returns (where it cannot be, Note() says where it lies), or put back at path
    // when it throws, this file then gone and the exception passed on (where it cannot wait so, or
    // cannot be put back, see replacedForGood and keptAt; one that cannot be held there, locked,
    // or for which no such name can be had, is not replaced: the commit throws before anything is
    // named).
    bool CommitAs(const std::string &path, dng_folder_lock *folderLock = nullptr,
                  dng_commit_alongside *alongside = nullptr);
    // Output only: takes now the one descriptor a CommitAs at path may need beyond its caller's
    // folder lock, that of the folder path leads to (none when it is still the stream's own), so
    // that a commit run later as another stream's naming alongside needs none; throws with the
    // reason when it cannot. Held until that commit ends, or another ReadyToName.
    void ReadyToName(const std::string &path);
    bool IsCommitted() const { return fCommitted; }
    // What failed once the file was whole at its name (its close, the removal of the file it
    // replaced, with where that lies), for the log; empty when nothing did.
    const std::string &Note() const { return fNote; }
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
    bool openUnnamed();
    void openNamedTemp();
    // A name in the folder being named in is reached by its name in that folder, one in the
    // target's folder by its name in fDirFd, any other path as it is.
    struct Reached
    {
        int dirFd;
        std::string name;
    };
    Reached reach(const std::string &path) const;
    // Where the output file lies, once it has a name and until it has its own: its temporary's
    // name, or the name beside the target it took for the exchange.
    Reached written() const;
    // Holds the folder path leads to now for a naming at path: the stream's folder when it still
    // is that one, else opened anew; throws with the reason when it cannot.
    void holdNamingFolder(const std::string &path);
    void releaseNamingFolder() noexcept;
    // Locks the new output file; false when another process holds the lock.
    bool lockOutput();
    // Holds the output file open through fHoldFd, the lock with it, and takes its device and
    // inode; throws with the reason when it cannot.
    void holdOutput();
    bool nameUnnamed(const std::string &path, dng_commit_alongside *alongside);
    bool nameTemp(const std::string &path, dng_commit_alongside *alongside);
    // Exchanges this file with the file at path, which then waits at the name beside it that this
    // one took (fAside), held as fKeptFd; false when nothing is there to keep, or the file system
    // cannot exchange (forGood then set: a rename replaces the file for good).
    bool exchangeWith(const std::string &path, bool &forGood);
    // Gives the temporary the first free name beside path that no clean-up takes, as fAside;
    // throws with the reason when none can be had.
    void takeAsideName(const std::string &path);
    // Renames the file at from to path unless a file is there; 0, else -1 with errno (EEXIST: the
    // name is taken).
    int renameWithoutReplacing(const Reached &from, const std::string &path);
    // Runs alongside.name() once this file is named at path; see CommitAs.
    void nameAlongside(const std::string &path, dng_commit_alongside &alongside);
    // The named temporary has its final name (or is gone): forgets it and lets its lock go.
    void tempNamed() noexcept;
    void flushBuffer();
    void writeAll(const void *data, uint64_t count, uint64_t offset);
    // Closes the output file, which the stream no longer holds; throws when the close fails.
    void closeFile();
    // As closeFile, with the reason a close failed for returned instead; empty when it did not.
    std::string closeError();
    void discard() noexcept;

    // The file read, or the output file until it is complete (named temporaries) or named.
    dng_file_descriptor fFd;
    // The output file again, open from the open to the stream's end: it keeps the file's flock()
    // once fFd is closed, and its device and inode its own, so that IsAt() can tell it.
    dng_file_descriptor fHoldFd;
    // The file replaced, while it waits at fAside, locked against other writers of ours.
    dng_file_descriptor fKeptFd;
    // An output stream's folder, open through the spelling it is listed by from the stream's open
    // to its end, and the folder named in, held so for a naming (fNamingDirFd: opened only where
    // the path named leads to another folder): every name in them (the target, the temporaries,
    // the file kept aside) is reached through them, so that one folder is never written through
    // two spellings.
    dng_file_descriptor fDirFd;
    dng_file_descriptor fNamingDirFd;
    std::string fNamingFolder; // as the path named gives it
    bool fNamingHeld = false;  // fNamingFolder is held, in fNamingDirFd or as fDirFd
    std::string fAside;        // see exchangeWith; a path in fNamingFolder
    bool fExchanged = false;   // the file replaced is at fAside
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
    std::string fTempName; // the named temporary, in fDirFd
    std::string fNote;     // see Note()
    std::vector<uint8_t> fBuffer;
    uint64_t fBufferOffset = 0; // file position of fBuffer[0]
    uint32_t fBufferUsed = 0;   // bytes valid (read) or pending (write)
    uint64_t fFileLength = 0;
    uint64_t fDevice = 0, fInode = 0; // the output file's, its own while fHoldFd holds it
};
