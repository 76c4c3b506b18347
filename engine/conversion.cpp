#include "engine/processing_thread.h"

#include "engine/progress_codes.h"

#include <QFileInfo>

void OMBR_ProcessingThread::convert(const CR2_job_item &job)
{
    report(ProgressStarted, job, QString());

    const bool bothFrames = job.options & CR2_OptBothFrames;
    bool reported = false;
    const QString firstPath =
        resolveOutputPath(job, bothFrames ? job.firstOutputName : job.secondOutputName, &reported);
    if (firstPath.isEmpty()) {
        if (!(job.options & (CR2_OptSkipExisting | CR2_OptNumbered)))
            report(ProgressNoOutputName, job, QString());
        return;
    }
    report(ProgressOutputName, job, QFileInfo(firstPath).fileName());

    const QString sourceName = QFileInfo(job.sourcePath).fileName();
    report(ProgressCannotDecode, job, sourceName); // no raw reader in this build yet
}
