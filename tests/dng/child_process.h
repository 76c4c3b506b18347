#pragma once

// This test binary run again as a child, on one of its own tests, with extra environment.

#include <cerrno>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

// Starts this binary on the tests that filter names, with extraEnv before the inherited
// environment; returns the child's pid.
inline pid_t startChild(const std::string &filter, const std::vector<std::string> &extraEnv)
{
    std::vector<std::string> env = extraEnv;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string filterArg = "--gtest_filter=" + filter;
    char self[] = "/proc/self/exe";
    char *argv[] = {self, &filterArg[0], nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execve(self, argv, envp.data());
        ::_exit(127);
    }
    return pid;
}

// The child's wait status.
inline int waitForChild(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// True once the child has ended (its status in *status); false while it runs.
inline bool childEnded(pid_t pid, int *status)
{
    return ::waitpid(pid, status, WNOHANG) == pid;
}
