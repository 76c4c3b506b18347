#pragma once

#include "common/event_loop.h"
#include "engine/processing_controller.h"
#include "engine/processing_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <memory>

// Waits until every report the controller's workers sent so far has been handled on this thread,
// instead of waiting a while for late ones. Each worker thread first runs an empty call behind
// what it is doing, so that all it sent is queued here; then a marker goes through this thread's
// queue `hops` times, each posted once the one before it ran, so that reports passed on through
// up to `hops` queued connections (worker, controller, window) are in as well. False when a worker
// is still busy after timeoutMs.
inline bool settleWorkerReports(const OMBR_ProcessingController &controller, int hops = 3, int timeoutMs = 60000)
{
    const auto passed = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < controller.workerTotal(); ++i)
        QMetaObject::invokeMethod(const_cast<OMBR_ProcessingThread *>(controller.worker(i)), [passed] { ++*passed; },
                                  Qt::QueuedConnection);
    if (!processEventsUntil([&] { return *passed == controller.workerTotal(); }, timeoutMs))
        return false;
    for (int hop = 0; hop < hops; ++hop) {
        const auto in = std::make_shared<bool>(false);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [in] { *in = true; }, Qt::QueuedConnection);
        if (!processEventsUntil([&] { return *in; }, timeoutMs))
            return false;
    }
    return true;
}
