#pragma once

#include <QProcess>

#include <csignal>
#include <initializer_list>
#include <vector>

// While it lives, the signal has its default disposition in this process, whatever the program
// that started the tests left it at (a build tool or a shell may start them with SIGPIPE
// ignored, and the tests' mains ignore SIGXFSZ as the program does): a test of how the code
// handles a signal sees what it does where nothing else handles the signal.
class DefaultSignal
{
public:
    explicit DefaultSignal(int number) : number(number)
    {
        struct sigaction byDefault = {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        ::sigaction(number, &byDefault, &saved);
    }
    ~DefaultSignal() { ::sigaction(number, &saved, nullptr); }
    DefaultSignal(const DefaultSignal &) = delete;
    DefaultSignal &operator=(const DefaultSignal &) = delete;

private:
    const int number;
    struct sigaction saved = {};
};

// A process whose program starts with the given signals at their default disposition, as from a
// shell that handles none, instead of with the ones this process ignores, which an exec keeps.
class ProcessWithDefaultSignals : public QProcess
{
public:
    explicit ProcessWithDefaultSignals(std::initializer_list<int> numbers) : numbers(numbers) {}

protected:
    // In the child, between fork and exec.
    void setupChildProcess() override
    {
        for (const int s : numbers)
            ::signal(s, SIG_DFL);
    }

private:
    const std::vector<int> numbers;
};
