/*
 * Gives the file and job records their copy operations, equality and Qt meta-type ids. The ids are
 * obtained by static initialisers and cached, and the two functions at the end hand them out.
 */
#include "engine/records.h"

CR2_data_item::CR2_data_item() = default;
CR2_data_item::CR2_data_item(const CR2_data_item &other) = default;
CR2_data_item &CR2_data_item::operator=(const CR2_data_item &other) = default;
CR2_data_item::~CR2_data_item() = default;

CR2_job_item::CR2_job_item() = default;
CR2_job_item::CR2_job_item(const CR2_job_item &other) = default;
CR2_job_item &CR2_job_item::operator=(const CR2_job_item &other) = default;
CR2_job_item::~CR2_job_item() = default;

// Equality covers every field of the record, so a field added to the struct must be added here
// too. The two integers come first and can settle the result before any string is compared.
bool operator==(const CR2_data_item &a, const CR2_data_item &b)
{
    return a.groupId == b.groupId && a.detectionState == b.detectionState && a.filePath == b.filePath
        && a.fileName == b.fileName && a.dirPath == b.dirPath && a.suffix == b.suffix && a.make == b.make
        && a.model == b.model && a.serial == b.serial && a.rawWidth == b.rawWidth
        && a.rawHeight == b.rawHeight && a.shotDate == b.shotDate;
}

bool operator==(const CR2_job_item &a, const CR2_job_item &b)
{
    return a.groupId == b.groupId && a.options == b.options && a.sourcePath == b.sourcePath
        && a.outputFolder == b.outputFolder && a.firstOutputName == b.firstOutputName
        && a.secondOutputName == b.secondOutputName && a.mirrorRoot == b.mirrorRoot
        && a.mirrorSubPath == b.mirrorSubPath;
}

// Both records are registered during static initialisation, the job first, so that queued
// calls can carry them before any window or worker exists. The list types register on first need.
static const int initJobItemTypeId = qMetaTypeId<CR2_job_item>();
static const int initDataItemTypeId = qMetaTypeId<CR2_data_item>();

// Another file's static initialiser may run before this one's and would then get 0, since the
// order between files is not fixed.
int registeredJobItemTypeId() { return initJobItemTypeId; }
int registeredDataItemTypeId() { return initDataItemTypeId; }
