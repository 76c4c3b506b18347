/*
 * Lets tests stop, signal or fail an output stream at chosen points, in the test build alone.
 * Streams and their helpers call the dng_ functions, which consult one process-wide settings
 * struct that tests change through dng_file_stream_test_seams(). Stages can also be triggered from
 * the environment, so a whole program can be tested without a hook.
 */
#include "dng_file_stream_seams.h"

#ifdef OMBRELIX_DNG_TEST_SEAMS

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

// In the order of dng_write_stage: a name's index here is compared with the enumerator's value.
const char *const kStageNames[] = {"opened", "written", "synced", "named"};

// A variable of the form "STAGE/N:ARGUMENT": fires the Nth time any stream reaches STAGE.
struct StageTrigger
{
    // Stays -1, which no stage equals, when the variable is unset or malformed.
    int stage = -1;
    int count = 0;
    std::string argument;
    std::atomic<int> reached{0};

    explicit StageTrigger(const char *variable)
    {
        const char *value = std::getenv(variable);
        char name[16] = {};
        int n = 0, used = 0;
        // sscanf returns 2 even when the colon is missing; used is then still 0, as %n was not
        // reached. An empty argument is refused too.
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
    // Counts only arrivals at its own stage. For "synced/2:9", stage is 2 and the second arrival
    // gets 1 from fetch_add, so 1 + 1 == 2 fires, once even with several threads.
    bool fires(dng_write_stage s) { return stage == int(s) && reached.fetch_add(1) + 1 == count; }
};

// Creates PATH.held, then waits until a file at PATH exists (checks every 10 ms, 600 s at most).
void holdUntilReleased(const std::string &path)
{
    // Only the file's existence matters, so it is closed at once; if it cannot be created, the
    // wait goes on all the same.
    const int held = ::open((path + ".held").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (held >= 0)
        ::close(held);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    while (::access(path.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

dng_file_stream_seams &dng_file_stream_test_seams()
{
    static dng_file_stream_seams seams = [] {
        dng_file_stream_seams s;
        // Read once, at the first call; a test may still change the field afterwards.
        const char *value = std::getenv("OMBRELIX_TEST_NO_TMPFILE");
        s.refuseUnnamedFiles = value && std::strcmp(value, "1") == 0;
        return s;
    }();
    return seams;
}

void dng_reach_stage(dng_write_stage stage)
{
    // Never deleted, so that streams ending during static destruction can still use them.
    static StageTrigger *const signal = new StageTrigger("OMBRELIX_TEST_WRITE_SIGNAL");
    static StageTrigger *const hold = new StageTrigger("OMBRELIX_TEST_WRITE_HOLD");
    if (signal->fires(stage)) {
        // A number is needed: atoi gives 0 for a signal's name, and nothing is raised.
        const int number = std::atoi(signal->argument.c_str());
        if (number > 0)
            std::raise(number);
    }
    if (hold->fires(stage))
        holdUntilReleased(hold->argument);
    // Comes last, so the hook runs after a hold has ended.
    const dng_file_stream_seams &seams = dng_file_stream_test_seams();
    if (seams.stageHook)
        seams.stageHook(stage);
}

bool dng_refused(dng_refusable_call what)
{
    const dng_file_stream_seams &seams = dng_file_stream_test_seams();
    switch (what) {
    case dng_refusable_call::unnamedFiles: return seams.refuseUnnamedFiles;
    case dng_refusable_call::unnamedNaming: return seams.refuseUnnamedNaming;
    case dng_refusable_call::noReplaceRename: return seams.refuseNoReplaceRename;
    case dng_refusable_call::link: return seams.refuseLink;
    case dng_refusable_call::exchange: return seams.refuseExchange;
    case dng_refusable_call::duplicate: return seams.refuseDuplicate;
    case dng_refusable_call::folderOpen: return seams.refuseFolderOpen;
    case dng_refusable_call::keepAside: return seams.refuseKeepAside;
    case dng_refusable_call::outputClose: return seams.refuseOutputClose;
    }
    return false;
}

void dng_before_naming(dng_naming_call call)
{
    const dng_file_stream_seams &seams = dng_file_stream_test_seams();
    if (seams.namingHook)
        seams.namingHook(call);
}

void dng_reach_temp_step(dng_temp_step step, const std::string &name)
{
    const dng_file_stream_seams &seams = dng_file_stream_test_seams();
    if (seams.tempHook)
        seams.tempHook(step, name);
}

int dng_look_refusal(const std::string &name)
{
    const dng_file_stream_seams &seams = dng_file_stream_test_seams();
    return seams.lookRefusal ? seams.lookRefusal(name) : 0;
}

#endif
