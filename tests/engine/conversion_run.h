#pragma once

// Conversion jobs run through a real controller and its worker threads, on fixtures written for
// them.

#include "common/event_loop.h"
#include "common/oracle.h"
#include "common/worker_reports.h"
#include "engine/processing_controller.h"
#include "job_support.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <vector>

// The codes and texts each job reported, in order, by group.
struct RunResult
{
    std::map<int, std::vector<int>> codes;
    std::map<int, std::vector<QString>> texts;
    int finished = 0;
};

// Runs the jobs on up to limit of 4 workers (of limit, when more) and waits at most timeoutMs for
// the end; beforeRun, when given, is called once every worker's thread runs, before the jobs are
// handed out.
inline RunResult convert(const CR2_job_list &jobs, int limit = 4, int timeoutMs = 120000,
                         const std::function<void()> &beforeRun = {})
{
    OMBR_ProcessingController controller(limit > 4 ? limit : 4);
    controller.setRuningThreads(limit);
    if (beforeRun) {
        const auto running = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < controller.workerTotal(); ++i)
            QMetaObject::invokeMethod(const_cast<OMBR_ProcessingThread *>(controller.worker(i)),
                                      [running] { ++*running; }, Qt::QueuedConnection);
        processEventsUntil([&] { return *running == controller.workerTotal(); }, timeoutMs);
        beforeRun();
    }
    RunResult r;
    QObject context;
    QObject::connect(&controller, &OMBR_ProcessingController::itemProgress, &context,
                     [&](int code, int group, const QString &text) {
                         r.codes[group].push_back(code);
                         r.texts[group].push_back(text);
                     },
                     Qt::QueuedConnection);
    QObject::connect(&controller, &OMBR_ProcessingController::processingFinished, &context,
                     [&] { ++r.finished; }, Qt::QueuedConnection);
    controller.submitQueue(jobs);
    controller.runQueue();
    processEventsUntil([&] { return r.finished > 0; }, timeoutMs);
    // A report sent after the end is kept, for the tests to see.
    settleWorkerReports(controller);
    return r;
}

// The items as the analysis of a real controller fills them, by group.
struct AnalysisResult
{
    std::map<int, CR2_data_item> items;
    bool finished = false; // the analysis ended in time
};

inline AnalysisResult analyse(const QList<CR2_data_item> &items, int workers = 2)
{
    OMBR_ProcessingController controller(workers);
    AnalysisResult r;
    QObject context;
    QObject::connect(&controller, &OMBR_ProcessingController::metadataProcessed, &context,
                     [&](const CR2_data_item &d) { r.items[d.groupId] = d; }, Qt::QueuedConnection);
    QObject::connect(&controller, &OMBR_ProcessingController::metadataFinished, &context,
                     [&] { r.finished = true; }, Qt::QueuedConnection);
    controller.submitMetadataQueue(items);
    controller.runMetadataQueue();
    processEventsUntil([&] { return r.finished; }, 60000);
    return r;
}

// A CR2 fixture written by rawfixture at path, with rawfixture's options extra.
inline QString makeCr2(const QString &path, const QStringList &extra = {})
{
    int status = 0;
    oracle::runTool("rawfixture", QStringList{"cr2", path} + extra, &status);
    EXPECT_EQ(status, 0) << "rawfixture cr2 " << extra.join(' ').toStdString();
    return path;
}

// Writes a fixture's bytes to path.
inline bool writeBytes(const QString &path, const std::vector<uint8_t> &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly)
        && f.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size())) == qint64(bytes.size());
}
