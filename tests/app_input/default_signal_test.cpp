#include "common/default_signal.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>

namespace {

bool blockedHere(int number)
{
    sigset_t now;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, number) == 1;
}

bool atDefault(int number)
{
    struct sigaction now = {};
    ::sigaction(number, nullptr, &now);
    return now.sa_handler == SIG_DFL;
}

// The signals blocked and ignored in this thread, as a starter may leave them, until it ends.
class StarterLeftThem
{
public:
    explicit StarterLeftThem(std::initializer_list<int> numbers)
    {
        sigset_t these;
        sigemptyset(&these);
        for (const int s : numbers) {
            sigaddset(&these, s);
            dispositions.push_back({s, ::signal(s, SIG_IGN)});
        }
        ::pthread_sigmask(SIG_BLOCK, &these, &mask);
    }
    ~StarterLeftThem()
    {
        ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        for (const auto &[s, handler] : dispositions)
            ::signal(s, handler);
    }

private:
    sigset_t mask = {};
    std::vector<std::pair<int, sighandler_t>> dispositions;
};

// One line of /proc/<pid>/status, a mask in hexadecimal.
unsigned long long statusMask(const QByteArray &status, const QByteArray &key)
{
    for (const QByteArray &line : status.split('\n'))
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().toULongLong(nullptr, 16);
    ADD_FAILURE() << "no " << key.constData() << " in " << status.constData();
    return ~0ULL;
}

} // namespace

// A signal the tests' starter blocked and ignored is at its default and unblocked while a test
// holds it, and as the starter left it afterwards.
TEST(DefaultSignals, ASignalLeftBlockedAndIgnoredIsDefaultAndUnblockedWhileHeld)
{
    for (const int s : {SIGPIPE, SIGXFSZ}) {
        SCOPED_TRACE(s);
        const StarterLeftThem starter({s});
        {
            const DefaultSignal held(s);
            EXPECT_TRUE(atDefault(s));
            EXPECT_FALSE(blockedHere(s));
        }
        EXPECT_FALSE(atDefault(s));
        EXPECT_TRUE(blockedHere(s));
    }
}

// A program started for a signal test gets those signals neither ignored nor blocked, though the
// process that starts it has them both, which an exec would pass on.
TEST(DefaultSignals, AProgramStartsWithTheSignalsNeitherIgnoredNorBlocked)
{
    const StarterLeftThem starter({SIGPIPE, SIGXFSZ});
    ProcessWithDefaultSignals program({SIGPIPE, SIGXFSZ});
    program.start(QStringLiteral("/bin/cat"), {QStringLiteral("/proc/self/status")});
    ASSERT_TRUE(program.waitForFinished(60000)) << program.errorString().toStdString();
    const QByteArray status = program.readAllStandardOutput();
    const unsigned long long both = (1ULL << (SIGPIPE - 1)) | (1ULL << (SIGXFSZ - 1));
    EXPECT_EQ(statusMask(status, "SigBlk") & both, 0ULL) << status.constData();
    EXPECT_EQ(statusMask(status, "SigIgn") & both, 0ULL) << status.constData();
}
