#pragma once
// Peak memory of one step, measured in a child process so that what the test process holds
// already cannot hide it: how far the child's peak resident size (getrusage) rose above what it
// held when the step began.

#include <gtest/gtest.h>

#include <functional>
#include <string>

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
