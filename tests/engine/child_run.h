#pragma once

// This test binary run again as a child, for one test of its own (a crash, a second process),
// with what to do in its environment.

#include <cerrno>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

// Starts this test binary on the test named by filter (a gtest filter) with extraEnv added to
// the environment; returns its pid.
inline pid_t startTestChild(const std::string &filter, const std::vector<std::string> &extraEnv)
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
inline int waitForTestChild(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}
