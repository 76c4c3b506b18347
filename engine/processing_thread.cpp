#include "engine/processing_thread.h"

#include "engine/output_paths.h"
#include "engine/progress_codes.h"
#include "engine/raw/korvel_exif.h"

#include <QFileInfo>

OMBR_ProcessingThread::OMBR_ProcessingThread(int id, QObject *parent)
    : QObject(parent), threadId(id), rawReader(std::make_unique<Korvel_EXIF>(0))
{
}

OMBR_ProcessingThread::~OMBR_ProcessingThread()
{
    OutputPathReservations::instance().releaseAll(this);
}

void OMBR_ProcessingThread::report(int code, const CR2_job_item &job, const QString &text)
{
    emit itemProgress(threadId, code, job.groupId, text);
}

void OMBR_ProcessingThread::runOnce(CR2_job_item job)
{
    // Nothing may leave the call, and the controller counts this worker busy until the
    // closing signal: it goes out on every path.
    try {
        convert(job);
    } catch (...) {
        report(ProgressCannotDecode, job, QFileInfo(job.sourcePath).fileName());
    }
    OutputPathReservations::instance().releaseAll(this);
    emit processingFinished(threadId);
}
