#pragma once

#include "engine/records.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <memory>
#include <vector>

class OMBR_ProcessingThread;
class dng_write_run;
class QThread;

// Owns the pool of workers, one per thread, and hands them work from two queues: files to
// analyse and conversion jobs. All of it runs on the thread that made the controller.
class OMBR_ProcessingController : public QObject
{
    Q_OBJECT

public:
    OMBR_ProcessingController(int count, QObject *parent = nullptr);
    ~OMBR_ProcessingController() override;

    // For tests and diagnostics; read on the controller's thread.
    int workerTotal() const { return int(workers.size()); }
    int runningLimit() const { return workerCount; }
    bool isPaused() const { return paused != 0; }
    int queuedJobs();
    int queuedItems();
    int busyWorkers();
    const OMBR_ProcessingThread *worker(int i) const { return workers.at(size_t(i)); }
    const QThread *workerThread(int i) const { return threads.at(size_t(i)); }

signals:
    void metadataProcessed(CR2_data_item);
    void metadataFinished();
    void itemProgress(int code, int groupid, QString);
    void processingFinished();
    void processingPaused(int qlen);
    void processingResumed();

public slots:
    void clearQueue();
    void clearMetadataQueue();
    void submitQueue(CR2_job_list list);
    void submitMetadataQueue(QList<CR2_data_item> list);
    void pause();
    void resume();
    void runQueue();
    void runMetadataQueue();
    void setRuningThreads(int tmax);

private slots:
    void metadataProgressHandler(int tid, CR2_data_item d);
    void itemProgressForwarder(int threadid, int code, int groupid, QString);
    void itemFinishedSlot(int threadid);

private:
    enum WorkerStateValue { Idle = 1, Busy = 2 };
    enum QueueKind { NoQueue, JobWork, MetadataWork };

    // Callers hold mutex.
    int busyWorkerCount() const;
    int busyWorkerCount(QueueKind kind) const;
    int boundedIndex(int index) const;
    void startIdleWorkers(QueueKind kind);
    void startJob(int w);
    void startItem(int w);
    void setIdle(int w);
    bool offerJob(int w);
    bool offerItem(int w);
    // The names the run's jobs wrote, held until the run ends, are let go.
    void endRun();

    int workerCount = 0;
    int paused = 0;
    QList<CR2_data_item> metadataQueue;
    QMutex mutex;
    CR2_job_list jobQueue;
    std::vector<OMBR_ProcessingThread *> workers;
    std::vector<QThread *> threads;
    std::vector<qint32> workerState;
    // Which queue each busy worker serves, so that each queue's end is told apart.
    std::vector<QueueKind> workerQueue;
    // Set once processingPaused has been sent for jobs still queued; the run is not over yet.
    bool pausedRunPending = false;
    // The writes of the run under way, from its submission to its end; each job is handed it, and
    // a job still running when the next submission starts another keeps its own.
    std::shared_ptr<dng_write_run> writeRun;
};
