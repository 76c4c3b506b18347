#pragma once

#include "app/naming/output_name.h"
#include "engine/records.h"

#include <QDateTime>
#include <QDir>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>

// The main window's choices that become a job's option bits.
struct JobChoices
{
    int existingPolicy = 0;   // "If destination file already exists:" 0 skip, 1 overwrite, 2 numbered
    int processingMethod = 0; // 0 second frame only, else both frames
    bool skipNotOverexposed = false;
    bool adjustExif = false;
    QMap<QString, int> preferences; // a missing key reads as 0
};

// The frame (0 first, 1 second) of the first DNG file that a processing method writes: the
// sample name shows it.
int firstWrittenFrame(int processingMethod);

// Option bits of every job: exactly one existing-file bit, one white-level bit, one frame bit.
quint32 jobOptions(const JobChoices &choices);

// Where the DNG files go.
struct OutputLocation
{
    int destinationMode = 0; // 0 beside the source, 1 the output folder
    bool recurse = false;
    bool preserveStructure = false;
    QString inputFolder; // the root the analysed rows were scanned from; empty for a file list
    QString outputFolder;
};

// Why a conversion into this location cannot start: a warning title and text, both empty when it can.
struct LocationProblem
{
    QString title;
    QString text;
    bool isEmpty() const { return title.isEmpty(); }
};
LocationProblem outputLocationProblem(const OutputLocation &location);

// The names of the folders from just below root down to folder itself; empty when folder is root.
// A folder outside root gives the names of every folder above it up to the file-system root.
QStringList relativeFolderNames(const QDir &root, const QDir &folder);

// Run ids carried in the group id of every job, so that reports of an earlier run can be told apart.
constexpr int JobRowBits = 24;
constexpr int JobRowLimit = 1 << JobRowBits;
constexpr int JobRunLimit = 127;
int nextRunId(int run);
int taggedGroup(int run, int row);
// The row of a tagged group id of run, or -1 when it belongs to another run.
int groupRow(int run, int taggedGroupId);

struct JobBuildSettings
{
    JobChoices choices;
    OutputLocation location;
    OutputNameRule naming;
    int sequenceStart = 0;
};

struct JobBuildResult
{
    CR2_job_list jobs;
    int nextSequence = 0;
};

// Fills in the jobs of the list builder: options, output names and output folders. shotDate
// gives the capture date of a row (a null date-time when there is none).
JobBuildResult buildJobList(const CR2_job_list &list, const JobBuildSettings &settings,
                            const std::function<QDateTime(int row)> &shotDate);
