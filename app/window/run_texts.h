#pragma once

#include "app/files/undecodable_names.h"
#include "engine/records.h"

#include <QMap>
#include <QString>
#include <functional>

// The category of a code that is not counted: one past CR2_StatErrors.
constexpr int CR2_StatNone = 4;

// Message template of each item progress code that shows one ("%1": the report's text argument).
QMap<int, QString> buildProgressMessages();
extern const QMap<int, QString> progressMessages;

// The statistics category of an item progress code, or CR2_StatNone.
int statsCategory(int code);

// The row message of one report; empty when the code shows none.
QString progressMessage(int code, const QString &text);

// "%1 sec" with 3, 2, 1 or 0 decimals as the time grows past 1, 10 and 100 seconds.
QString elapsedText(qint64 ms);

// The line shown when an analysis ends; a second line tells what the folder scan left out.
QString analysisSummaryText(int fileCount, int dualPixelCount, qint64 ms,
                            const UndecodableNames &leftOut = UndecodableNames());

// The widest row message, by the width function, that the reports of these jobs can show: each
// code's message with each text argument its reports can carry (the source file name, the
// output names of the frames written, numbered as the existing-file policy may number them).
// Messages naming a folder are left out: a folder path has no bound, and the table elides it.
QString widestStatusText(const CR2_job_list &jobs, const std::function<int(const QString &)> &width);

// The line shown when a conversion run ends.
QString conversionResultText(const QMap<CR2_Processing_Stats, int> &stats, qint64 ms);
