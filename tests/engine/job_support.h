#pragma once

// A conversion job as the job builder makes it: DNG #1 (when both frames are written) and DNG #2
// named after the source with "-1.dng" and "-2.dng".

#include "engine/records.h"

#include <QFileInfo>

inline CR2_job_item jobFor(const QString &source, const QString &out, quint32 options, int group = 3)
{
    CR2_job_item job;
    job.groupId = group;
    job.options = options;
    job.sourcePath = source;
    job.outputFolder = out;
    const QString base = QFileInfo(source).completeBaseName();
    if (options & CR2_OptBothFrames)
        job.firstOutputName = base + "-1.dng";
    job.secondOutputName = base + "-2.dng";
    return job;
}
