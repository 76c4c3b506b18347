#pragma once
// Shared by the lying-size tests: sparse files that claim gigabytes on a few blocks of disk, and
// the peak memory of reading one, measured in a child process so that what the test process
// holds already cannot hide it (the rise of the child's peak resident size, from getrusage).

#include "korvel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

struct ChildStep {
    bool finished = false;     // the child ran the step to its end and reported
    long long peakRise = 0;    // bytes
    std::string report;        // what the step returned
};

inline ChildStep runInChild(const std::function<std::string()> &step)
{
    ChildStep result;
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const std::string report = step();
        getrusage(RUSAGE_SELF, &after);
        const long long rise = (after.ru_maxrss - before.ru_maxrss) * 1024LL;
        const std::string message = std::to_string(rise) + "\n" + report;
        for (size_t done = 0; done < message.size();) {
            const ssize_t n = write(fds[1], message.data() + done, message.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        _exit(0);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        ADD_FAILURE() << "fork failed";
        return result;
    }
    std::string message;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const size_t line = message.find('\n');
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || line == std::string::npos)
        return result;
    result.finished = true;
    result.peakRise = std::stoll(message.substr(0, line));
    result.report = message.substr(line + 1);
    return result;
}

// Far below every lying size the tests write, far above what reading their small frames takes.
constexpr long long kLyingSizeMemoryBound = 200ll << 20;

// The bytes as a sparse file: the bytes, then a hole up to `end`.
inline std::string writeSparse(const std::string &name, const std::vector<uint8_t> &bytes, uint64_t end)
{
    const char *dir = std::getenv("TMPDIR");
    const std::string path =
        std::string(dir && *dir ? dir : "/tmp") + "/ombrelix_lying_" + std::to_string(::getpid()) + "_" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (end > bytes.size()) {
        EXPECT_EQ(truncate(path.c_str(), off_t(end)), 0);
    }
    return path;
}

struct ReadOutcome {
    int open = -100, unpack = -100, thumb = -100; // -100: the step did not run
    std::string reason;                            // of the first step that failed
    long long kept = -1;                           // what `kept` counted after the open
    long long peakRise = 0;
};

// Opens frame `frame` of the file with `reader`, unpacks it and loads its thumbnail, all in a
// child process; `kept`, when given, counts something the reader kept from the open.
inline ReadOutcome readInChild(Korvel &reader, const std::string &path, int frame,
                               const std::function<long long()> &kept = {})
{
    const ChildStep step = runInChild([&] {
        reader.imgdata.params.frame_selector = frame;
        reader.imgdata.params.decode_threads = 1;
        ReadOutcome o;
        o.open = reader.open_file(path.c_str());
        o.reason = reader.refusal_reason();
        if (o.open == KORVEL_SUCCESS) {
            o.kept = kept ? kept() : -1;
            o.unpack = reader.unpack();
            o.reason = reader.refusal_reason();
            o.thumb = reader.unpack_thumb();
            if (o.unpack == KORVEL_SUCCESS)
                o.reason = reader.refusal_reason();
        }
        std::ostringstream out;
        out << o.open << ' ' << o.unpack << ' ' << o.thumb << ' ' << o.kept << '\n' << o.reason;
        return out.str();
    });
    EXPECT_TRUE(step.finished) << "the child did not report";
    ReadOutcome o;
    std::istringstream in(step.report);
    in >> o.open >> o.unpack >> o.thumb >> o.kept;
    in.ignore(1);
    std::getline(in, o.reason);
    o.peakRise = step.peakRise;
    return o;
}

// The codes of the three steps, the reason (a part of it, "" for none) and a peak memory far
// below any lying size.
inline void expectOutcome(const ReadOutcome &o, int open, int unpack, int thumb, const char *reason)
{
    EXPECT_EQ(o.open, open) << o.reason;
    EXPECT_EQ(o.unpack, unpack) << o.reason;
    EXPECT_EQ(o.thumb, thumb) << o.reason;
    if (*reason) {
        EXPECT_NE(o.reason.find(reason), std::string::npos) << o.reason;
    } else {
        EXPECT_EQ(o.reason, "");
    }
    EXPECT_LT(o.peakRise, kLyingSizeMemoryBound) << "peak memory rose by " << o.peakRise << " bytes";
}

// A length at the bound `most` is read, one byte more is refused with the bound's reason.
// fileClaiming(claim) writes the file whose length states `claim`.
inline void expectBoundIsTheEdge(uint64_t most, const std::function<std::string(uint64_t)> &fileClaiming,
                                 const std::string &what, const std::string &basis)
{
    ASSERT_LT(most, uint64_t(64) << 20);
    for (const uint64_t claim : {most, most + 1}) {
        SCOPED_TRACE(claim);
        const std::string path = fileClaiming(claim);
        Korvel reader;
        const int open = reader.open_file(path.c_str());
        if (claim == most) {
            EXPECT_EQ(open, KORVEL_SUCCESS) << reader.refusal_reason();
            EXPECT_EQ(reader.unpack(), KORVEL_SUCCESS) << reader.refusal_reason();
        } else {
            EXPECT_EQ(open, KORVEL_ERROR_TOO_BIG);
            EXPECT_EQ(std::string(reader.refusal_reason()), what + " of " + std::to_string(claim) +
                                                                 " bytes is above the " + std::to_string(most) +
                                                                 " bytes " + basis);
        }
        std::remove(path.c_str());
    }
}
