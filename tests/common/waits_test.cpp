// The tests' waits: they go on past their idle-machine time while the test's processes work, end
// when nothing moves or the test's time is nearly out, and say where they waited.

#include "common/event_loop.h"
#include "common/modal.h"
#include "common/run_program.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

// Keeps a core busy on a thread of its own until stopped, or for ms when ms > 0.
class Busy
{
public:
    explicit Busy(int ms = 0)
        : thread([this, ms] {
              const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
              while (!stop && (ms <= 0 || std::chrono::steady_clock::now() < end)) {
              }
              over = true;
          })
    {
    }
    ~Busy()
    {
        stop = true;
        thread.join();
    }
    std::atomic<bool> over{false};

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

// One of the waits, for done, with 100 ms as its idle-machine time; the one that follows a count
// is given one that never moves.
struct WaitKind
{
    const char *name;
    std::function<bool(const std::function<bool()> &)> wait;
};

void PrintTo(const WaitKind &kind, std::ostream *os) { *os << kind.name; }

const WaitKind waitKinds[] = {
    {"events", [](const std::function<bool()> &done) { return processEventsUntil(done, 100); }},
    {"sleeps", [](const std::function<bool()> &done) { return waitUntil(done, 100); }},
    {"moving", [](const std::function<bool()> &done) { return processEventsWhileMoving(done, [] { return qint64(0); }, 100); }},
};

class Waits : public ::testing::TestWithParam<WaitKind>
{
protected:
    void SetUp() override
    {
        stallWas = progress::stallMs();
        progress::stallMs() = 2000;
        const char *limit = std::getenv("OMBRELIX_TEST_TIMEOUT");
        limitWas = limit ? limit : "";
        hadLimit = limit != nullptr;
    }
    void TearDown() override
    {
        progress::stallMs() = stallWas;
        if (hadLimit)
            ::setenv("OMBRELIX_TEST_TIMEOUT", limitWas.c_str(), 1);
        else
            ::unsetenv("OMBRELIX_TEST_TIMEOUT");
    }
    // Runs the wait for done with standard error caught; returns what it said.
    std::string waitSaying(const std::function<bool()> &done, bool *result)
    {
        ::testing::internal::CaptureStderr();
        *result = GetParam().wait(done);
        return ::testing::internal::GetCapturedStderr();
    }

    qint64 stallWas = 0;
    std::string limitWas;
    bool hadLimit = false;
};

std::string kindName(const ::testing::TestParamInfo<WaitKind> &info) { return info.param.name; }

} // namespace

// What comes after the wait's idle-machine time, while a thread works for it, is waited for.
TEST_P(Waits, GoOnPastTheirTimeWhileAThreadWorks)
{
    ::unsetenv("OMBRELIX_TEST_TIMEOUT");
    const Busy work(1500);
    bool result = false;
    const std::string said = waitSaying([&work] { return work.over.load(); }, &result);
    EXPECT_TRUE(result) << said;
    EXPECT_NE(said.find("still waiting"), std::string::npos) << said;
}

// Work in a process the test started, and in one that process started, counts as well.
TEST_P(Waits, GoOnWhileAChildProcessWorks)
{
    ::unsetenv("OMBRELIX_TEST_TIMEOUT");
    QTemporaryDir dir;
    const QString mark = dir.filePath("over");
    QProcess child;
    child.start("sh", {"-c", "timeout 4 sh -c 'while :; do :; done'; touch \"$0\"", mark});
    ASSERT_TRUE(child.waitForStarted());
    bool result = false;
    const std::string said = waitSaying([&mark] { return QFile::exists(mark); }, &result);
    EXPECT_TRUE(result) << said;
    EXPECT_TRUE(waitForProgramEnd(child));
}

// What never comes ends the wait once nothing has moved for the stall window, saying where.
TEST_P(Waits, EndWhenNothingMoves)
{
    ::setenv("OMBRELIX_TEST_TIMEOUT", "20", 1); // a wait counting its own looking as work ends at 10 s
    bool result = true;
    const std::string said = waitSaying([] { return false; }, &result);
    EXPECT_FALSE(result);
    EXPECT_NE(said.find("waits_test.cpp"), std::string::npos) << said;
    EXPECT_NE(said.find("no process of the test worked"), std::string::npos) << said;
}

// What never comes while a thread works ends the wait before ctest would stop the test.
TEST_P(Waits, EndBeforeTheTestsTimeIsOut)
{
    ::setenv("OMBRELIX_TEST_TIMEOUT", "13", 1); // ends 10 s before: 3 s after the test's start
    const Busy work;
    bool result = true;
    const std::string said = waitSaying([] { return false; }, &result);
    EXPECT_FALSE(result);
    EXPECT_NE(said.find("the test's time is nearly out"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Each, Waits, ::testing::ValuesIn(waitKinds), kindName);

// The wait that follows a count goes on while the count moves, though that takes next to no CPU
// time: a step every 200 ms for twice the stall window.
TEST(WaitWhileMoving, GoesOnWhileItsCountMoves)
{
    const qint64 stallWas = progress::stallMs();
    progress::stallMs() = 2000;
    int steps = 0;
    QTimer step;
    QObject::connect(&step, &QTimer::timeout, [&steps] { ++steps; });
    step.start(200);
    ::testing::internal::CaptureStderr();
    const bool result = processEventsWhileMoving([&steps] { return steps >= 20; }, [&steps] { return qint64(steps); }, 100);
    const std::string said = ::testing::internal::GetCapturedStderr();
    progress::stallMs() = stallWas;
    EXPECT_TRUE(result) << said;
    EXPECT_EQ(said.find("gave up"), std::string::npos) << said;
}

// An answer whose scope has ended never answers a dialog that opens later, however long it had.
TEST(ModalAnswer, StopsWithItsScope)
{
    bool lateAnswer = false;
    {
        ModalAnswer<QMessageBox> gone([&lateAnswer](QMessageBox *box) {
            lateAnswer = true;
            box->reject();
        }, 60000);
    }
    QMessageBox box(QMessageBox::Information, "Waits", "Nothing answers this box.");
    QTimer::singleShot(300, &box, &QMessageBox::reject);
    box.exec();
    EXPECT_FALSE(lateAnswer);
}

// An answer whose dialog never comes stops looking before ctest would stop the test, and says
// where it was made and why it stopped.
TEST(ModalAnswer, SaysWhereAndWhyItStopsLooking)
{
    const char *limit = std::getenv("OMBRELIX_TEST_TIMEOUT");
    const std::string limitWas = limit ? limit : "";
    ::setenv("OMBRELIX_TEST_TIMEOUT", "13", 1); // the answer's time ends 3 s after the test's start
    ModalAnswer<QMessageBox> answer([](QMessageBox *box) { box->reject(); }, 100);
    if (limit)
        ::setenv("OMBRELIX_TEST_TIMEOUT", limitWas.c_str(), 1);
    else
        ::unsetenv("OMBRELIX_TEST_TIMEOUT");
    ::testing::internal::CaptureStderr();
    const bool stopped = processEventsUntil([&answer] { return !answer.looking(); });
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(stopped) << said;
    EXPECT_FALSE(answer.answered());
    EXPECT_NE(said.find("waits_test.cpp:"), std::string::npos) << said;
    EXPECT_NE(said.find("the test's time is nearly out"), std::string::npos) << said;
    EXPECT_NE(said.find("no QMessageBox opened"), std::string::npos) << said;
}

// An answer for a dialog that opens after the answer's idle-machine time, while the test works.
TEST(ModalAnswer, AnswersALateDialogWhileTheTestWorks)
{
    const Busy work(1500);
    ModalAnswer<QMessageBox> answer([](QMessageBox *box) { box->reject(); }, 100);
    ASSERT_TRUE(processEventsUntil([&work] { return work.over.load(); }));
    QMessageBox box(QMessageBox::Information, "Waits", "Opens late.");
    QTimer::singleShot(20000, &box, &QMessageBox::reject); // should the answer have stopped
    box.exec();
    EXPECT_TRUE(answer.answered());
}

// An answer that stops looking while a dialog of another kind stands open rejects that dialog,
// so that the test goes on to fail instead of waiting in the dialog's loop.
TEST(ModalAnswer, RejectsADialogOfAnotherKindWhenItStopsLooking)
{
    const qint64 stallWas = progress::stallMs();
    progress::stallMs() = 2000;
    ModalAnswer<QFileDialog> answer([](QFileDialog *d) { d->reject(); }, 100);
    QMessageBox box(QMessageBox::Information, "Waits", "Not the dialog looked for.");
    bool leftOpen = false;
    QTimer::singleShot(20000, &box, [&] {
        leftOpen = true;
        box.reject();
    });
    ::testing::internal::CaptureStderr();
    box.exec();
    const std::string said = ::testing::internal::GetCapturedStderr();
    progress::stallMs() = stallWas;
    EXPECT_FALSE(leftOpen) << said;
    EXPECT_FALSE(answer.answered());
    EXPECT_NE(said.find("rejected the QMessageBox \"Waits\""), std::string::npos) << said;
}
