/*
 * Drives the processing controller with real worker threads and checks what it reports for
 * conversion jobs and for analysis items. A test builds a controller, submits a queue, runs it,
 * and then turns the event loop until the awaited end signal has arrived. The jobs and items name
 * files that do not exist, so each ends quickly and with a known result. The recorder gathers the
 * controller's signals on the test's thread, while the workers' own signals are caught on the
 * worker threads under a mutex. Calls made back to back, with no event processing between them,
 * are what make the expected queue lengths exact.
 */
#include "common/event_loop.h"
#include "engine/processing_controller.h"
#include "engine/processing_thread.h"
#include "engine/progress_codes.h"
#include "engine/worker_event_dispatcher.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <memory>

namespace {

// Everything the controller tells the main window, in arrival order, plus which worker served
// which job (taken straight from the workers' own signals).
struct Recorder
{
    // Connects before any work is submitted, so no report is missed. The controller's signals are
    // queued to context and so run only while the test processes events; the workers' signals are
    // caught directly on the worker threads.
    explicit Recorder(OMBR_ProcessingController *c) : controller(c)
    {
        QObject::connect(c, &OMBR_ProcessingController::itemProgress, &context,
                         [this](int code, int group, const QString &) { codes[group].push_back(code); },
                         Qt::QueuedConnection);
        QObject::connect(c, &OMBR_ProcessingController::processingFinished, &context,
                         [this] { events.push_back("finished"); }, Qt::QueuedConnection);
        QObject::connect(c, &OMBR_ProcessingController::processingPaused, &context,
                         [this](int q) { events.push_back("paused " + std::to_string(q)); },
                         Qt::QueuedConnection);
        QObject::connect(c, &OMBR_ProcessingController::processingResumed, &context,
                         [this] { events.push_back("resumed"); }, Qt::QueuedConnection);
        QObject::connect(c, &OMBR_ProcessingController::metadataFinished, &context,
                         [this] { events.push_back("metadataFinished"); }, Qt::QueuedConnection);
        QObject::connect(c, &OMBR_ProcessingController::metadataProcessed, &context,
                         [this](const CR2_data_item &d) {
                             // The item is kept for its fields, and an event is added as well so
                             // that its place relative to "metadataFinished" can be checked.
                             items.push_back(d);
                             events.push_back("item " + std::to_string(d.groupId));
                         },
                         Qt::QueuedConnection);
        for (int i = 0; i < c->workerTotal(); ++i) {
            auto *w = const_cast<OMBR_ProcessingThread *>(c->worker(i));
            // A direct connection runs the lambda on the thread that emits. It therefore shares
            // servedBy with the test's thread and needs the mutex, unlike the queued lambdas
            // above.
            QObject::connect(w, &OMBR_ProcessingThread::itemProgress, w,
                             [this](int tid, int code, int group, const QString &) {
                                 // Only the start code is noted, so a job gives one entry: the
                                 // group mapped to the worker that took it.
                                 if (code == ProgressStarted) {
                                     QMutexLocker lock(&mutex);
                                     servedBy[group] = tid;
                                 }
                             },
                             Qt::DirectConnection);
        }
    }

    // Matches the whole string, so count("paused 6") finds only a pause reported with six jobs
    // left, not a pause with another queue length.
    int count(const std::string &e) const { return int(std::count(events.begin(), events.end(), e)); }
    // Waits up to 20 seconds for done and returns whether it came true. Callers wrap it in
    // ASSERT_TRUE, so a run that does not end stops the test instead of leading to misleading
    // later failures.
    bool settle(const std::function<bool()> &done)
    {
        const bool ok = processEventsUntil(done, 20000);
        processEventsFor(50); // anything extra would show up now
        return ok;
    }
    // Lets anything in flight arrive, for checks that nothing more happens.
    void quiet() { processEventsFor(200); }
    // Returns a copy made under the lock, so the caller can walk it while workers may still be
    // adding entries.
    std::map<int, int> workersUsed()
    {
        QMutexLocker lock(&mutex);
        return servedBy;
    }

    OMBR_ProcessingController *controller;
    // Receiver of the queued connections. It lives on the thread that builds the recorder, which
    // is why those lambdas run there and can fill the containers without a lock.
    QObject context;
    std::vector<std::string> events;
    // Progress codes by group, in arrival order. Indexing with operator[] adds an empty entry for
    // a group that reported nothing, so a check of size() has to come before such lookups.
    std::map<int, std::vector<int>> codes;
    std::vector<CR2_data_item> items;
    QMutex mutex;
    std::map<int, int> servedBy;
};

// Jobs that end at their output folder: codes 1, 13, 23 with no raw file needed.
CR2_job_list failingJobs(const QString &missingFolder, int first, int count)
{
    CR2_job_list list;
    // Groups run from first to first + count - 1: first 2 and count 2 give groups 2 and 3. Tests
    // that submit twice use this to keep the batches' groups apart.
    for (int g = first; g < first + count; ++g) {
        CR2_job_item job;
        job.groupId = g;
        job.options = CR2_OptOverwrite;
        job.sourcePath = QStringLiteral("/nowhere/IMG_%1.CR3").arg(g);
        job.outputFolder = missingFolder;
        job.secondOutputName = QStringLiteral("IMG_%1-2.dng").arg(g);
        list.append(job);
    }
    return list;
}

// Analysis items whose files do not exist, so each comes back with an error state. The groups are
// numbered as in failingJobs.
QList<CR2_data_item> missingItems(int first, int count)
{
    QList<CR2_data_item> list;
    for (int g = first; g < first + count; ++g) {
        CR2_data_item d;
        d.groupId = g;
        d.filePath = QStringLiteral("/nowhere/IMG_%1.CR2").arg(g);
        d.fileName = QStringLiteral("IMG_%1.CR2").arg(g);
        // A marker value: a test checks that it is still there after the analysis fails, which
        // shows that the item's other fields come back with it.
        d.make = QStringLiteral("kept");
        list.append(d);
    }
    return list;
}

class ControllerTest : public ::testing::Test
{
protected:
    // Called by each test rather than from SetUp because the worker count and limit differ. The
    // recorder comes last, since its constructor walks the controller's workers.
    void make(int n, int limit)
    {
        controller = std::make_unique<OMBR_ProcessingController>(n);
        controller->setRuningThreads(limit);
        recorder = std::make_unique<Recorder>(controller.get());
    }
    // Compares the full code list, so a missing, repeated or misplaced code fails. A group that
    // reported nothing compares as an empty list and fails too.
    void expectAllJobsEnded(int first, int count)
    {
        for (int g = first; g < first + count; ++g)
            EXPECT_EQ(recorder->codes[g], (std::vector<int>{1, 13, 23})) << "group " << g;
    }
    void TearDown() override
    {
        recorder.reset();
        controller.reset();
    }

    QTemporaryDir tmp;
    // Built from tmp, so tmp must stay declared above it. The folder is not created, and that is
    // what makes the jobs end at their output folder.
    QString missing = tmp.filePath("missing");
    std::unique_ptr<OMBR_ProcessingController> controller;
    std::unique_ptr<Recorder> recorder;
};

TEST_F(ControllerTest, BuildsOneIdleWorkerPerThread)
{
    make(3, 3);
    ASSERT_EQ(controller->workerTotal(), 3);
    EXPECT_EQ(controller->runningLimit(), 3);
    EXPECT_FALSE(controller->isPaused());
    EXPECT_EQ(controller->queuedJobs(), 0);
    EXPECT_EQ(controller->queuedItems(), 0);
    EXPECT_EQ(controller->busyWorkers(), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(controller->worker(i)->id(), i);
        // Qt refuses to move an object that has a parent to another thread, so a worker must be
        // parentless to live on its own thread.
        EXPECT_EQ(controller->worker(i)->parent(), nullptr);
        EXPECT_EQ(controller->worker(i)->thread(), controller->workerThread(i));
        EXPECT_TRUE(controller->workerThread(i)->isRunning());
        EXPECT_NE(controller->workerThread(i), QThread::currentThread());
    }
}

// The descriptors this process has open.
int openDescriptors()
{
    // The System filter is needed because entries for pipes, sockets and the like are links that
    // do not lead to ordinary files. Reading the folder opens a descriptor too, but it does so in
    // both counts that are compared.
    return QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
}

// A worker thread's loop takes no descriptor, and serves what a worker's thread is asked for: a
// queued call runs on that thread, a repeating timer fires until its own event stops it, and quit
// ends the loop while it waits.
TEST(WorkerLoop, RunsQueuedCallsAndTimersWithoutADescriptor)
{
    const int before = openDescriptors();
    QThread thread;
    // Must come before start(): a thread that finds no dispatcher installed creates a default one,
    // and a dispatcher cannot be replaced afterwards. The thread takes ownership of the object.
    thread.setEventDispatcher(new WorkerEventDispatcher);
    thread.start();
    QObject there;
    there.moveToThread(&thread);
    std::atomic<QThread *> ranOn{nullptr};
    std::atomic<int> fired{0};
    std::atomic<bool> behind{false};
    QMetaObject::invokeMethod(&there, [&] {
        ranOn = QThread::currentThread();
        // Created inside the queued call so that the timer belongs to the worker thread; a timer
        // has to be started and stopped on the thread it lives on.
        auto *timer = new QTimer(&there);
        QObject::connect(timer, &QTimer::timeout, [&fired, timer] {
            // The count goes 1, 2, 3 and the third event stops the timer from within its own
            // handler, so a later value above 3 would mean that stopping had failed.
            if (++fired == 3)
                timer->stop();
        });
        timer->start(1);
    }, Qt::QueuedConnection);
    EXPECT_TRUE(processEventsUntil([&] { return fired == 3; }));
    EXPECT_EQ(ranOn.load(), &thread);
    EXPECT_NE(dynamic_cast<WorkerEventDispatcher *>(thread.eventDispatcher()), nullptr);
    // Counted while the thread is still running its loop, since a descriptor held by the loop
    // would be closed again once it ended.
    EXPECT_EQ(openDescriptors(), before);
    // A call behind the stop runs, and the stopped timer stays quiet.
    QMetaObject::invokeMethod(&there, [&] { behind = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(processEventsUntil([&] { return behind.load(); }));
    EXPECT_EQ(fired, 3);
    // An object can only be pushed to another thread from the one it lives on, so the move is
    // itself a call on the worker thread. It must come before quit(), because a blocking call
    // needs a running loop to answer it. The timer moves along as a child, and both can then be
    // destroyed on the application's thread.
    QMetaObject::invokeMethod(&there, [&there] { there.moveToThread(QCoreApplication::instance()->thread()); },
                              Qt::BlockingQueuedConnection);
    thread.quit();
    // The thread must have ended before its QThread object goes out of scope; Qt aborts the
    // program when a running QThread is destroyed.
    EXPECT_TRUE(thread.wait());
}

// A worker built without a controller stays on the thread that created it, which shows that moving
// it to a thread of its own is not done by its constructor.
TEST(Worker, StartsWithItsOwnReaderAndNothingElse)
{
    OMBR_ProcessingThread worker(5);
    EXPECT_EQ(worker.id(), 5);
    EXPECT_NE(worker.reader(), nullptr);
    EXPECT_TRUE(worker.createdFolderCache().isEmpty());
    EXPECT_EQ(worker.parent(), nullptr);
    EXPECT_EQ(worker.thread(), QThread::currentThread());
    OMBR_ProcessingThread other(6);
    EXPECT_NE(other.reader(), worker.reader());
}

TEST_F(ControllerTest, NoWorkersMeansWorkNeverStarts)
{
    // A limit of 4 is asked for with no workers at all. The two jobs must then stay queued and no
    // end may be reported, as nothing has run.
    make(0, 4);
    EXPECT_EQ(controller->workerTotal(), 0);
    controller->submitQueue(failingJobs(missing, 0, 2));
    controller->runQueue();
    controller->submitMetadataQueue(missingItems(0, 2));
    controller->runMetadataQueue();
    recorder->quiet();
    EXPECT_TRUE(recorder->events.empty());
    EXPECT_EQ(controller->queuedJobs(), 2);
}

TEST(ControllerLimit, ClampsToOneThroughWorkerCount)
{
    struct Case { int workers, request, limit; };
    // Each row is workers, request, expected limit. With 8 workers, -3 is raised to 1, 5 is kept
    // and 12 is lowered to 8.
    const Case cases[] = {{8, 0, 1}, {8, -3, 1}, {8, 5, 5}, {8, 8, 8}, {8, 12, 8},
                          {1, 0, 1}, {1, 1, 1}, {1, 7, 1}};
    for (const Case &c : cases) {
        OMBR_ProcessingController controller(c.workers);
        // Before any request the limit equals the worker count.
        EXPECT_EQ(controller.runningLimit(), c.workers);
        controller.setRuningThreads(c.request);
        EXPECT_EQ(controller.runningLimit(), c.limit) << c.workers << " workers, asked " << c.request;
    }
}

TEST_F(ControllerTest, RunOnEmptyQueueDoesNothing)
{
    make(2, 2);
    controller->runQueue();
    controller->runMetadataQueue();
    recorder->quiet();
    EXPECT_TRUE(recorder->events.empty());
    EXPECT_EQ(controller->busyWorkers(), 0);
}

TEST_F(ControllerTest, SubmitAloneStartsNothingAndListsQueueInOrder)
{
    make(2, 2);
    controller->submitQueue(failingJobs(missing, 0, 2));
    // An empty list between two real ones must neither add to the queue nor clear it: 2 + 0 + 2
    // gives the 4 expected below.
    controller->submitQueue(CR2_job_list());
    controller->submitQueue(failingJobs(missing, 2, 2));
    recorder->quiet();
    EXPECT_EQ(controller->queuedJobs(), 4);
    EXPECT_TRUE(recorder->events.empty());

    controller->setRuningThreads(1);
    controller->runQueue();
    ASSERT_TRUE(recorder->settle([&] { return recorder->count("finished") == 1; }));
    expectAllJobsEnded(0, 4);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"finished"}));
}

TEST_F(ControllerTest, ThreeJobsGoToTheLowestWorkers)
{
    make(4, 4);
    controller->submitQueue(failingJobs(missing, 0, 3));
    controller->runQueue();
    ASSERT_TRUE(recorder->settle([&] { return recorder->count("finished") == 1; }));
    // Jobs are handed out from worker 0 upwards, one each, so groups 0, 1 and 2 land on workers 0,
    // 1 and 2 and worker 3 stays idle.
    EXPECT_EQ(recorder->workersUsed(), (std::map<int, int>{{0, 0}, {1, 1}, {2, 2}}));
    EXPECT_EQ(recorder->count("finished"), 1);
    expectAllJobsEnded(0, 3);
}

TEST_F(ControllerTest, LimitOfOneRunsEverythingOnWorkerZeroInOrder)
{
    make(4, 1);
    // The recorder keeps codes by group, which loses the order between groups, so the start
    // reports are also listed here as they arrive.
    std::vector<int> order;
    QObject::connect(controller.get(), &OMBR_ProcessingController::itemProgress, &recorder->context,
                     [&](int code, int group, const QString &) {
                         if (code == ProgressStarted)
                             order.push_back(group);
                     });
    controller->submitQueue(failingJobs(missing, 0, 6));
    controller->runQueue();
    ASSERT_TRUE(recorder->settle([&] { return recorder->count("finished") == 1; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    for (const auto &served : recorder->workersUsed())
        EXPECT_EQ(served.second, 0) << "group " << served.first;
}

TEST_F(ControllerTest, MoreJobsThanWorkersUseEveryWorkerAndEndOnce)
{
    make(4, 4);
    controller->submitQueue(failingJobs(missing, 0, 40));
    controller->runQueue();
    ASSERT_TRUE(recorder->settle([&] { return recorder->count("finished") == 1; }));
    std::set<int> used;
    for (const auto &served : recorder->workersUsed())
        used.insert(served.second);
    // With 40 jobs for 4 workers only the set of workers used is fixed; how many jobs each one
    // takes depends on timing.
    EXPECT_EQ(used, (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"finished"}));
    expectAllJobsEnded(0, 40);
}

TEST_F(ControllerTest, PauseLetsRunningJobsEndThenReportsQueueLength)
{
    make(4, 4);
    controller->submitQueue(failingJobs(missing, 0, 10));
    controller->runQueue();
    // The run has already handed out 4 of the 10 jobs, and no completion is handled before this
    // call because the test has not processed events yet. That leaves exactly 6 in the queue.
    controller->pause();
    ASSERT_TRUE(recorder->settle([&] { return recorder->count("paused 6") == 1; }));
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"paused 6"}));
    EXPECT_EQ(recorder->workersUsed().size(), 4u);

    // A run while paused still starts idle workers; each then stops at the pause again.
    controller->runQueue();
    // Four more jobs were started from the 6 left, so the second pause reports 2.
    ASSERT_TRUE(recorder->settle([&] { return recorder->count("paused 2") == 1; }));

    controller->resume();
    ASSERT_TRUE(recorder->settle([&] { return recorder->count("resumed") == 1; }));
    // Resuming alone hands out nothing; this run starts the last 2 jobs.
    controller->runQueue();
    ASSERT_TRUE(recorder->settle([&] { return recorder->count("finished") == 1; }));
    EXPECT_EQ(recorder->events,
              (std::vector<std::string>{"paused 6", "paused 2", "resumed", "finished"}));
    expectAllJobsEnded(0, 10);
}

TEST_F(ControllerTest, PauseAfterLastHandOutFinishes)
{
    make(4, 4);
    // Three jobs for four workers leave the queue empty before the pause arrives. With nothing to
    // hold back, the run ends as "finished" and not as "paused 0".
    controller->submitQueue(failingJobs(missing, 0, 3));
    controller->runQueue();
    controller->pause();
    ASSERT_TRUE(recorder->settle([&] { return recorder->count("finished") == 1; }));
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"finished"}));
    // The pause ended with its run: new jobs are not held by it.
    EXPECT_FALSE(controller->isPaused());
}

TEST_F(ControllerTest, NewSubmissionStartsUnpaused)
{
    make(2, 2);
    controller->pause();
    recorder->quiet();
    EXPECT_TRUE(recorder->events.empty());
    // Submitting lifts the earlier pause. Six jobs on two workers need more than the first
    // hand-out, so a pause still in force would show as "paused 4".
    controller->submitQueue(failingJobs(missing, 0, 6));
    controller->runQueue();
    ASSERT_TRUE(recorder->settle([&] { return recorder->count("finished") == 1; }));
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"finished"}));
    expectAllJobsEnded(0, 6);
}

TEST_F(ControllerTest, ResumeAfterClearedQueueEndsTheRun)
{
    make(2, 2);
    controller->submitQueue(failingJobs(missing, 0, 6));
    controller->runQueue();
    controller->pause();
    ASSERT_TRUE(recorder->settle([&] { return recorder->count("paused 4") == 1; }));
    controller->clearQueue();
    controller->resume();
    // The queue is empty by now, yet this run must still report the end, because the paused run
    // has not had its "finished". In the next test no run is open, and the same calls give only
    // "resumed".
    controller->runQueue();
    ASSERT_TRUE(recorder->settle([&] { return recorder->count("finished") == 1; }));
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"paused 4", "resumed", "finished"}));
}

TEST_F(ControllerTest, ResumeWithoutPauseOnlySignalsResumed)
{
    make(2, 2);
    controller->resume();
    controller->runQueue();
    recorder->quiet();
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"resumed"}));
}

TEST_F(ControllerTest, ClearWhileBusyLetsRunningJobsEnd)
{
    make(4, 4);
    controller->submitQueue(failingJobs(missing, 0, 10));
    controller->runQueue();
    controller->pause();
    // Drops the 6 jobs not yet handed out. The 4 running ones carry on, and as the queue is empty
    // when they end, the result is "finished" even though a pause was asked for.
    controller->clearQueue();
    ASSERT_TRUE(recorder->settle([&] { return recorder->count("finished") == 1; }));
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"finished"}));
    // Checked before the per-group lookups, which would add entries. Four groups mean that none of
    // the dropped jobs reported anything.
    EXPECT_EQ(recorder->codes.size(), 4u);
    expectAllJobsEnded(0, 4);
}

TEST_F(ControllerTest, LoweredLimitRetiresHigherWorkers)
{
    make(4, 4);
    controller->submitQueue(failingJobs(missing, 0, 12));
    controller->runQueue();
    // All four workers already hold a job at this point. Workers 2 and 3 finish theirs and get no
    // more, which leaves 12 - 2 = 10 jobs for workers 0 and 1.
    controller->setRuningThreads(2);
    ASSERT_TRUE(recorder->settle([&] { return recorder->count("finished") == 1; }));
    std::map<int, int> jobsPerWorker;
    for (const auto &served : recorder->workersUsed())
        ++jobsPerWorker[served.second];
    EXPECT_EQ(jobsPerWorker[2], 1);
    EXPECT_EQ(jobsPerWorker[3], 1);
    // Only the sum is checked, as the split between the two workers depends on which one finishes
    // first.
    EXPECT_EQ(jobsPerWorker[0] + jobsPerWorker[1], 10);
    expectAllJobsEnded(0, 12);
}

TEST_F(ControllerTest, AnalysisReportsEachItemBeforeItsEnd)
{
    make(3, 3);
    controller->pause(); // does not hold analysis back
    controller->submitMetadataQueue(missingItems(0, 7));
    controller->runMetadataQueue();
    ASSERT_TRUE(recorder->settle([&] { return recorder->count("metadataFinished") == 1; }));
    ASSERT_EQ(recorder->items.size(), 7u);
    // Seven items on three workers may come back in any order, but the end must follow the last of
    // them.
    EXPECT_EQ(recorder->events.back(), "metadataFinished");
    EXPECT_EQ(recorder->count("metadataFinished"), 1);
    for (const CR2_data_item &d : recorder->items) {
        EXPECT_EQ(d.detectionState, CR2_Error);
        EXPECT_EQ(d.make, "kept");
        // The expected name is worked out from the item's own group, so the check does not depend
        // on arrival order and would catch fields mixed up between items.
        EXPECT_EQ(d.fileName, QStringLiteral("IMG_%1.CR2").arg(d.groupId));
    }
}

// Each queue reaches its own end even while the other queue keeps workers busy.
TEST_F(ControllerTest, AnalysisStartedDuringConversionStillRunsAndEnds)
{
    make(2, 2);
    controller->submitQueue(failingJobs(missing, 0, 30));
    controller->runQueue();
    // Both workers hold conversion jobs when the analysis arrives, so its items have to wait for a
    // worker to come free. Groups from 100 keep them apart from the jobs.
    controller->submitMetadataQueue(missingItems(100, 5));
    controller->runMetadataQueue();
    ASSERT_TRUE(recorder->settle([&] {
        return recorder->count("finished") == 1 && recorder->count("metadataFinished") == 1;
    }));
    EXPECT_EQ(recorder->items.size(), 5u);
    expectAllJobsEnded(0, 30);
    EXPECT_EQ(recorder->count("finished"), 1);
    EXPECT_EQ(recorder->count("metadataFinished"), 1);
}

TEST_F(ControllerTest, ConversionStartedDuringAnalysisStillRunsAndEnds)
{
    make(2, 2);
    controller->submitMetadataQueue(missingItems(100, 30));
    controller->runMetadataQueue();
    // The reverse case: analysis holds both workers and 30 items were submitted, and the 5 jobs
    // must still get their turn and their own end.
    controller->submitQueue(failingJobs(missing, 0, 5));
    controller->runQueue();
    ASSERT_TRUE(recorder->settle([&] {
        return recorder->count("finished") == 1 && recorder->count("metadataFinished") == 1;
    }));
    EXPECT_EQ(recorder->items.size(), 30u);
    expectAllJobsEnded(0, 5);
}

TEST_F(ControllerTest, ReportsOfUnknownWorkersAreDropped)
{
    make(2, 2);
    // With two workers the valid ids are 0 and 1, so these are one below the range, the first one
    // past it and one far outside. Their reports carry group 1, which must not show up in the
    // recorder.
    for (int tid : {-1, 2, 99})
        QMetaObject::invokeMethod(controller.get(), "itemProgressForwarder", Qt::DirectConnection,
                                  Q_ARG(int, tid), Q_ARG(int, 5), Q_ARG(int, 1), Q_ARG(QString, "x"));
    // The control case: the same call with valid id 1 gets through under group 7. Without it, the
    // test would also pass if the forwarder dropped everything.
    QMetaObject::invokeMethod(controller.get(), "itemProgressForwarder", Qt::DirectConnection,
                              Q_ARG(int, 1), Q_ARG(int, 5), Q_ARG(int, 7), Q_ARG(QString, "x"));
    // A completion from a worker that holds no job changes nothing.
    QMetaObject::invokeMethod(controller.get(), "itemFinishedSlot", Qt::DirectConnection, Q_ARG(int, 9));
    // The forwarder was called directly, but the recorder's connections are queued, so events must
    // be processed before there is anything to check.
    recorder->quiet();
    EXPECT_EQ(recorder->codes.size(), 1u);
    EXPECT_EQ(recorder->codes[7], (std::vector<int>{5}));
    EXPECT_TRUE(recorder->events.empty());
}

// The threads of this process, the system's count.
int processThreads()
{
    // Linux keeps one folder per thread here, so the count also takes in threads that Qt did not
    // start.
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

TEST(ControllerShutdown, DropsQueuedWorkAndStopsEveryThread)
{
    QTemporaryDir tmp;
    const int before = processThreads();
    auto controller = std::make_unique<OMBR_ProcessingController>(4);
    ASSERT_EQ(controller->workerTotal(), 4);
    EXPECT_GE(processThreads(), before + 4);
    // Atomic because the finished signal is emitted on the thread that is ending, and a connection
    // without a receiver object runs its lambda right there, possibly on several threads at once.
    std::atomic<int> stopped{0};
    int deleted = 0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(controller->workerThread(i)->isRunning()) << i;
        QObject::connect(controller->workerThread(i), &QThread::finished, [&stopped] { ++stopped; });
        QObject::connect(controller->worker(i), &QObject::destroyed, [&deleted] { ++deleted; });
    }
    int ends = 0;
    QObject context;
    QObject::connect(controller.get(), &OMBR_ProcessingController::processingFinished, &context,
                     [&] { ++ends; }, Qt::QueuedConnection);
    // 200 jobs for 4 workers leave a long queue when the controller is destroyed, so the shutdown
    // has to drop work and not just wait for the last job.
    controller->submitQueue(failingJobs(tmp.filePath("missing"), 0, 200));
    controller->runQueue();
    // No events are processed between this and the checks below, so the destructor itself must
    // have waited for the four threads to end.
    controller.reset();
    EXPECT_EQ(stopped.load(), 4);
    EXPECT_EQ(deleted, 4);
    EXPECT_LE(processThreads(), before);
    // An end signal emitted during shutdown would still be queued to context, even with its sender
    // gone. Processing events here lets it arrive, so the zero below means that none was sent.
    processEventsFor(100);
    EXPECT_EQ(ends, 0);
}

} // namespace
