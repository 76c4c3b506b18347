#pragma once

#include <functional>
#include <string>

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

// The calls the test build can make fail as kernels and file systems without them do.
enum class dng_refusable_call {
    unnamedFiles, unnamedNaming, noReplaceRename, link, exchange, duplicate, folderOpen, keepAside, outputClose
};

#ifdef OMBRELIX_DNG_TEST_SEAMS
// Seams of the test build. stageHook is called at each stage of every output stream; namingHook
// just before each naming call, after every check; tempHook at each dng_temp_step, with the
// folder or the temporary's name. The refusals make calls fail as file systems and kernels without them do:
// refuseUnnamedFiles O_TMPFILE (FAT, exFAT), refuseUnnamedNaming both ways of naming an unnamed
// file (/proc/self/fd and AT_EMPTY_PATH), refuseNoReplaceRename RENAME_NOREPLACE, refuseLink a
// second link (with both of the last refused, as on some FUSE file systems, the name is checked
// and renamed to), refuseExchange RENAME_EXCHANGE (exFAT through FUSE), refuseDuplicate a second
// descriptor of an output file and refuseFolderOpen the folder lock's open of its folder (EMFILE,
// as for a process out of descriptors), refuseKeepAside the open of a file to be kept aside while
// it is replaced (EMFILE) and refuseOutputClose the close of an output file (EIO, the descriptor
// closed all the same). lookRefusal, when set, is asked before each look at a path (dng_look_at)
// with the name looked at (its last part): an error number it returns makes the look fail with it. For a whole
// program, OMBRELIX_TEST_NO_TMPFILE=1 sets refuseUnnamedFiles,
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
    bool refuseDuplicate = false;
    bool refuseFolderOpen = false;
    bool refuseKeepAside = false;
    bool refuseOutputClose = false;
    std::function<int(const std::string &name)> lookRefusal;
    // When above zero, how long another process's hold of a folder lock is waited for, in place
    // of the program's bound; folderLockWaiting is called each time the lock is found held, by a
    // thread of this process or by another process.
    int folderLockWaitMs = 0;
    std::function<void()> folderLockWaiting;
};
dng_file_stream_seams &dng_file_stream_test_seams();

// What the stream and its helpers call at the moments above; without the test build they do
// nothing and refuse nothing.
void dng_reach_stage(dng_write_stage stage);
bool dng_refused(dng_refusable_call what);
void dng_before_naming(dng_naming_call call);
void dng_reach_temp_step(dng_temp_step step, const std::string &name);
// The error a look at the file of this name is to fail with; 0 for none.
int dng_look_refusal(const std::string &name);
#else
inline void dng_reach_stage(dng_write_stage) {}
constexpr bool dng_refused(dng_refusable_call) { return false; }
inline void dng_before_naming(dng_naming_call) {}
inline void dng_reach_temp_step(dng_temp_step, const std::string &) {}
inline int dng_look_refusal(const std::string &) { return 0; }
#endif
