#include "app/window/run_texts.h"

#include "engine/progress_codes.h"

QMap<int, QString> buildProgressMessages()
{
    return {
        {ProgressStarted, QStringLiteral("Processing started")},
        {ProgressOutputName, QStringLiteral("Output to: %1")},
        {ProgressDecoding1, QStringLiteral("Decoding %1 (#1)")},
        {ProgressDecoded1, QStringLiteral("Decoded %1 (#1)")},
        {ProgressDecoding2, QStringLiteral("Decoding %1 (#2)")},
        {ProgressDecoded2, QStringLiteral("Decoded %1 (#2)")},
        {ProgressWriting1, QStringLiteral("Writing #1: %1")},
        {ProgressWriting2, QStringLiteral("Writing #2: %1")},
        {ProgressDone1, QStringLiteral("Done #1: %1")},
        {ProgressDone2, QStringLiteral("Done #2: %1")},
        {ProgressBadOutputFolder, QStringLiteral("Bad output folder %1")},
        {ProgressFirstNotOverexposed, QStringLiteral("%1 not overexposed")},
        {ProgressNotOverexposed, QStringLiteral("%1 not overexposed")},
        {ProgressAlreadyExists, QStringLiteral("%1 already exists")},
        {ProgressNameFailed, QStringLiteral("Output filename generation failed")},
        {ProgressCannotCreate, QStringLiteral("Could not create %1")},
        {ProgressCannotWrite, QStringLiteral("Could not write %1")},
        {ProgressCannotOpen, QStringLiteral("Could not open %1")},
        {ProgressCannotDecode, QStringLiteral("Could not decode %1")},
        {ProgressNoMemory, QStringLiteral("Could not allocate memory for decode")},
    };
}

const QMap<int, QString> progressMessages = buildProgressMessages();

int statsCategory(int code)
{
    if (code == ProgressStarted)
        return CR2_StatProcessed;
    if (code == ProgressDone1 || code == ProgressDone2)
        return CR2_StatWritten;
    if (code >= ProgressBadOutputFolder && code <= ProgressAlreadyExists)
        return CR2_StatSkipped;
    if (code >= ProgressNameFailed && code <= ProgressNoMemory)
        return CR2_StatErrors;
    return CR2_StatNone;
}

QString progressMessage(int code, const QString &text)
{
    const QString templ = progressMessages.value(code);
    // One pass: a "%1" inside the text stays as it is.
    return templ.contains(QLatin1Char('%')) ? templ.arg(text) : templ;
}

QString elapsedText(qint64 ms)
{
    const int decimals = ms < 1000 ? 3 : ms < 10000 ? 2 : ms < 100000 ? 1 : 0;
    const float seconds = float(ms) * 0.001f;
    return QStringLiteral("%1 sec").arg(QString::number(double(seconds), 'f', decimals));
}

QString analysisSummaryText(int fileCount, int dualPixelCount, qint64 ms)
{
    return QStringLiteral("%1 files processed in %2, %3 DualPixel RAW file%4 found")
        .arg(QString::number(fileCount), elapsedText(ms), QString::number(dualPixelCount),
             dualPixelCount == 1 ? QString() : QStringLiteral("s"));
}

QString conversionResultText(const QMap<CR2_Processing_Stats, int> &stats, qint64 ms)
{
    const int processed = stats.value(CR2_StatProcessed);
    return QStringLiteral("<b>Conversion finished</b>: %1 file%6 processed in %5, %2 written, %3 skipped, %4 errors")
        .arg(QString::number(processed), QString::number(stats.value(CR2_StatWritten)),
             QString::number(stats.value(CR2_StatSkipped)), QString::number(stats.value(CR2_StatErrors)),
             elapsedText(ms), processed >= 2 ? QStringLiteral("s") : QString());
}
