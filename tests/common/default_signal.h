#pragma once

#include <QProcess>

#include <csignal>
#include <initializer_list>
#include <pthread.h>
#include <vector>

// While it lives, the signal has its default disposition in this process and is not blocked in
// the calling thread, whatever the program that started the tests left it at (a build tool or a
// shell may start them with SIGPIPE ignored or blocked, an exec keeps both, and the tests' mains
// ignore SIGXFSZ as the program does): a test of how the code handles a signal sees what it does
// where nothing else handles the signal.
class DefaultSignal
{
public:
    explicit DefaultSignal(int number) : number(number)
    {
        struct sigaction byDefault = {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        ::sigaction(number, &byDefault, &saved);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, number);
        ::pthread_sigmask(SIG_UNBLOCK, &one, &savedMask);
    }
    ~DefaultSignal()
    {
        ::pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
        ::sigaction(number, &saved, nullptr);
    }
    DefaultSignal(const DefaultSignal &) = delete;
    DefaultSignal &operator=(const DefaultSignal &) = delete;

private:
    const int number;
    struct sigaction saved = {};
    sigset_t savedMask = {};
};

// A process whose program starts with the given signals at their default disposition and not
// blocked, as from a shell that handles none, instead of with the ones this process ignores or
// blocks, which an exec keeps.
class ProcessWithDefaultSignals : public QProcess
{
public:
    explicit ProcessWithDefaultSignals(std::initializer_list<int> numbers) : numbers(numbers) {}

protected:
    // In the child, between fork and exec.
    void setupChildProcess() override
    {
        sigset_t these;
        sigemptyset(&these);
        for (const int s : numbers) {
            ::signal(s, SIG_DFL);
            sigaddset(&these, s);
        }
        ::sigprocmask(SIG_UNBLOCK, &these, nullptr);
    }

private:
    const std::vector<int> numbers;
};
