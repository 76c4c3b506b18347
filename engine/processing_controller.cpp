/*
 * Drives a fixed pool of worker objects, each moved to its own thread, from a job queue and a
 * metadata queue. Submitting only queues work; runQueue and runMetadataQueue hand the first
 * entries to idle workers through queued calls. From then on each worker's closing signal, queued
 * back to the controller's thread, makes it take the next entry, turn to the other queue or go
 * idle. The state and queue kept for each worker decide when a queue has ended, so they must
 * change together under the mutex. A run of jobs also holds its written names and its write run,
 * both let go when it ends.
 */
#include "engine/processing_controller.h"

#include "engine/output_paths.h"
#include "engine/processing_thread.h"
#include "engine/worker_event_dispatcher.h"

#include "dng_write_run.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>
#include <algorithm>

OMBR_ProcessingController::OMBR_ProcessingController(int count, QObject *parent)
    : QObject(parent), workerCount(count), paused(0)
{
    // A queued signal or call copies its arguments into an event, which needs their types
    // registered by these names.
    qRegisterMetaType<CR2_data_item>("CR2_data_item");
    qRegisterMetaType<CR2_job_item>("CR2_job_item");
    qRegisterMetaType<CR2_job_list>("CR2_job_list");
    qRegisterMetaType<QList<CR2_data_item>>("QList<CR2_data_item>");

    // A negative count would turn into a huge size_t and make reserve throw; as 0 it gives an
    // empty pool.
    const size_t n = count > 0 ? size_t(count) : 0;
    workers.reserve(n);
    threads.reserve(n);
    workerState.reserve(n);
    workerQueue.reserve(n);
    for (int i = 0; i < count; ++i) {
        auto *worker = new OMBR_ProcessingThread(i, nullptr);
        // Makes the controller the owner of the names a finished job wrote, which is what lets
        // endRun release them in one call.
        worker->keepWrittenNamesFor(this);
        workers.push_back(worker);
        auto *thread = new QThread(nullptr);
        // A loop that needs no descriptor: the platform's would end the process without one.
        thread->setEventDispatcher(new WorkerEventDispatcher);
        threads.push_back(thread);
        worker->moveToThread(thread);
        thread->start(QThread::InheritPriority);
        workerState.push_back(Idle);
        workerQueue.push_back(NoQueue);
        connect(worker, &OMBR_ProcessingThread::itemProgress, this,
                &OMBR_ProcessingController::itemProgressForwarder, Qt::QueuedConnection);
        connect(worker, &OMBR_ProcessingThread::processingFinished, this,
                &OMBR_ProcessingController::itemFinishedSlot, Qt::QueuedConnection);
        connect(worker, &OMBR_ProcessingThread::metadataProcessed, this,
                &OMBR_ProcessingController::metadataProgressHandler, Qt::QueuedConnection);
    }
}

// quit does not interrupt a job under way, so wait lasts until it returns. Workers are deleted
// only once no thread can be running them, and the names go last, since a job finishing during the
// wait still passes its names to this controller.
OMBR_ProcessingController::~OMBR_ProcessingController()
{
    for (QThread *thread : threads) {
        thread->quit();
        thread->wait();
    }
    for (OMBR_ProcessingThread *worker : workers)
        delete worker;
    for (QThread *thread : threads)
        delete thread;
    endRun();
}

// Names claimed by a job still running are held under its worker, not the controller, so they stay
// claimed.
void OMBR_ProcessingController::endRun()
{
    OutputPathReservations::instance().releaseAll(this);
}

int OMBR_ProcessingController::queuedJobs()
{
    QMutexLocker lock(&mutex);
    return jobQueue.size();
}

int OMBR_ProcessingController::queuedItems()
{
    QMutexLocker lock(&mutex);
    return metadataQueue.size();
}

int OMBR_ProcessingController::busyWorkers()
{
    QMutexLocker lock(&mutex);
    return busyWorkerCount();
}

// Jobs already handed to workers run on, and no signal is sent from here; a run paused with no
// worker busy is then ended by resume.
void OMBR_ProcessingController::clearQueue()
{
    QMutexLocker lock(&mutex);
    jobQueue.clear();
}

void OMBR_ProcessingController::clearMetadataQueue()
{
    QMutexLocker lock(&mutex);
    metadataQueue.clear();
}

void OMBR_ProcessingController::submitQueue(CR2_job_list list)
{
    QMutexLocker lock(&mutex);
    if (list.isEmpty())
        return;
    // A new submission into an idle pool is a new run: the names the last one wrote are free, and
    // a pause left over from it does not hold it.
    if (busyWorkerCount(JobWork) == 0)
        endRun();
    jobQueue.append(list);
    paused = 0;
    pausedRunPending = false;
    writeRun = std::make_shared<dng_write_run>();
}

void OMBR_ProcessingController::submitMetadataQueue(QList<CR2_data_item> list)
{
    QMutexLocker lock(&mutex);
    metadataQueue.append(list);
}

void OMBR_ProcessingController::pause()
{
    paused = 1;
}

void OMBR_ProcessingController::resume()
{
    paused = 0;
    // Sent before the lock is taken, as the mutex is not recursive and a directly connected slot
    // may call runQueue. A job started that way clears pausedRunPending, so the check below leaves
    // the run alone.
    emit processingResumed();
    // A paused run whose queue was emptied meanwhile has nothing left to start: end it here,
    // since no completion is coming that could.
    QMutexLocker lock(&mutex);
    if (pausedRunPending && jobQueue.isEmpty() && busyWorkerCount(JobWork) == 0) {
        pausedRunPending = false;
        writeRun.reset();
        endRun();
        emit processingFinished();
    }
}

void OMBR_ProcessingController::runQueue()
{
    startIdleWorkers(JobWork);
}

void OMBR_ProcessingController::runMetadataQueue()
{
    startIdleWorkers(MetadataWork);
}

// Hands queued work to the idle workers below the running limit, lowest index first.
void OMBR_ProcessingController::startIdleWorkers(QueueKind kind)
{
    QMutexLocker lock(&mutex);
    const auto queueEmpty = [&] { return kind == JobWork ? jobQueue.isEmpty() : metadataQueue.isEmpty(); };
    const int n = int(workers.size());
    for (int i = 0; i < n && i < workerCount && !queueEmpty(); ++i) {
        if (workerState[size_t(i)] != Idle)
            continue;
        if (kind == JobWork)
            startJob(i);
        else
            startItem(i);
    }
}

// Keeps the limit between 1 and the pool size: with 4 workers, 0 becomes 1 and 9 becomes 4.
// Lowering it stops no running work; workers at or above it go idle as they finish. Raising it
// starts nothing until a run call or a finishing worker does.
void OMBR_ProcessingController::setRuningThreads(int tmax)
{
    const int n = int(workers.size());
    workerCount = std::max(1, std::min(tmax, n));
}

void OMBR_ProcessingController::metadataProgressHandler(int tid, CR2_data_item d)
{
    emit metadataProcessed(d);
    if (workers.empty())
        return;
    const int w = boundedIndex(tid);
    QMutexLocker lock(&mutex);
    // Only a worker marked as busy with metadata may move this queue on; any other notice would
    // start a second item on it or end the wrong work.
    if (workerState[size_t(w)] != Busy || workerQueue[size_t(w)] != MetadataWork)
        return;
    if (metadataQueue.isEmpty()) {
        setIdle(w);
        // The queue being empty is not the end: with two workers on their last items, the first to
        // finish sends nothing and the second sends the signal.
        if (busyWorkerCount(MetadataWork) == 0)
            emit metadataFinished();
        offerJob(w);
    } else if (w >= workerCount) {
        setIdle(w);
    } else {
        startItem(w);
    }
}

void OMBR_ProcessingController::itemProgressForwarder(int threadid, int code, int groupid, QString text)
{
    if (threadid >= 0 && threadid < int(workers.size()))
        emit itemProgress(code, groupid, text);
}

void OMBR_ProcessingController::itemFinishedSlot(int threadid)
{
    if (workers.empty())
        return;
    const int w = boundedIndex(threadid);
    QMutexLocker lock(&mutex);
    if (workerState[size_t(w)] != Busy || workerQueue[size_t(w)] != JobWork)
        return;
    // Tested before the pause, so a run whose last job ends while paused is finished, not paused.
    if (jobQueue.isEmpty()) {
        setIdle(w);
        if (busyWorkerCount(JobWork) == 0) {
            paused = 0;
            pausedRunPending = false;
            writeRun.reset();
            endRun();
            emit processingFinished();
        }
        offerItem(w);
    } else if (paused) {
        setIdle(w);
        // With 3 jobs queued and two workers busy, the first to finish just goes idle; the second
        // reports the pause with 3.
        if (busyWorkerCount(JobWork) == 0) {
            pausedRunPending = true;
            emit processingPaused(jobQueue.size());
        }
        offerItem(w);
    } else if (w >= workerCount) {
        setIdle(w);
    } else {
        startJob(w);
    }
}

int OMBR_ProcessingController::busyWorkerCount() const
{
    return int(std::count(workerState.begin(), workerState.end(), qint32(Busy)));
}

int OMBR_ProcessingController::busyWorkerCount(QueueKind kind) const
{
    int busy = 0;
    for (size_t i = 0; i < workerState.size(); ++i)
        if (workerState[i] == Busy && workerQueue[i] == kind)
            ++busy;
    return busy;
}

// Forces an index into the pool: with 4 workers, -1 gives 0 and 7 gives 3. An empty pool would
// still give 0, so callers return before this when there are no workers.
int OMBR_ProcessingController::boundedIndex(int index) const
{
    const int last = int(workers.size()) - 1;
    return std::max(0, std::min(index, last));
}

// The caller holds the mutex and has checked that the queue is not empty, as takeFirst needs an
// entry. The worker is marked busy before the call is posted, so it cannot be given a second one.
void OMBR_ProcessingController::startJob(int w)
{
    workerState[size_t(w)] = Busy;
    workerQueue[size_t(w)] = JobWork;
    pausedRunPending = false;
    const CR2_job_item job = jobQueue.takeFirst();
    // Set before the call is posted, so the job finds its own run's writes even if a later
    // submission replaces writeRun here.
    workers[size_t(w)]->writeIn(writeRun);
    QMetaObject::invokeMethod(workers[size_t(w)], "runOnce", Qt::QueuedConnection,
                              Q_ARG(CR2_job_item, job));
}

void OMBR_ProcessingController::startItem(int w)
{
    workerState[size_t(w)] = Busy;
    workerQueue[size_t(w)] = MetadataWork;
    const CR2_data_item item = metadataQueue.takeFirst();
    QMetaObject::invokeMethod(workers[size_t(w)], "runMetadataOnce", Qt::QueuedConnection,
                              Q_ARG(CR2_data_item, item));
}

void OMBR_ProcessingController::setIdle(int w)
{
    workerState[size_t(w)] = Idle;
    workerQueue[size_t(w)] = NoQueue;
}

// A worker freed by one queue takes work of the other, so that neither waits on the other.
bool OMBR_ProcessingController::offerJob(int w)
{
    // A pause holds back jobs only; offerItem does not test it, so metadata work goes on
    // meanwhile.
    if (w >= workerCount || paused || jobQueue.isEmpty())
        return false;
    startJob(w);
    return true;
}

bool OMBR_ProcessingController::offerItem(int w)
{
    if (w >= workerCount || metadataQueue.isEmpty())
        return false;
    startItem(w);
    return true;
}
