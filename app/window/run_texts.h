#pragma once

#include "engine/records.h"

#include <QMap>
#include <QString>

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

// The line shown when an analysis ends.
QString analysisSummaryText(int fileCount, int dualPixelCount, qint64 ms);

// The line shown when a conversion run ends.
QString conversionResultText(const QMap<CR2_Processing_Stats, int> &stats, qint64 ms);
