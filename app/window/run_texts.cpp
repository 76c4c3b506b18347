/*
 * Turns progress codes, counts and times into the texts shown for an analysis or a conversion run.
 * The templates in progressMessages serve both progressMessage, which fills one for a report, and
 * widestStatusText, which fills them with the widest names of a job list to find the widest
 * result. Both therefore stay in step when a template changes. The summary lines share elapsedText
 * for their times.
 */
#include "app/window/run_texts.h"

#include "engine/output_paths.h"
#include "engine/progress_codes.h"

#include <QFileInfo>
#include <QStringList>
#include <algorithm>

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

// Filled during static initialisation, so an initialiser in another source file may run before it
// and find it empty.
const QMap<int, QString> progressMessages = buildProgressMessages();

// The skipped and error categories are ranges over the numeric values of the codes, so renumbering
// a code, or adding one between the ends of a range, changes what is counted.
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
    // A code without a template gives an empty string here, which is returned as it is. Templates
    // without a marker bypass arg(), which would warn that there is nothing to replace.
    const QString templ = progressMessages.value(code);
    // One pass: a "%1" inside the text stays as it is.
    return templ.contains(QLatin1Char('%')) ? templ.arg(text) : templ;
}

QString elapsedText(qint64 ms)
{
    // The limits apply before rounding: 1234 ms gives "1.23 sec" and 12345 ms "12.3 sec", but 9999
    // ms still has two decimals and gives "10.00 sec".
    const int decimals = ms < 1000 ? 3 : ms < 10000 ? 2 : ms < 100000 ? 1 : 0;
    const float seconds = float(ms) * 0.001f;
    return QStringLiteral("%1 sec").arg(QString::number(double(seconds), 'f', decimals));
}

namespace {

QString countOf(int n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// The widest of texts, the first of equal widths.
struct Widest
{
    explicit Widest(const std::function<int(const QString &)> &measure) : width(measure) {}
    // Held by reference, so the function must outlive this object.
    const std::function<int(const QString &)> &width;
    QString text;
    // Below any real width, so that even a text of width 0 is taken; a negative value later means
    // that nothing was offered.
    int pixels = -1;
    void offer(const QString &candidate)
    {
        const int w = width(candidate);
        if (w > pixels) {
            pixels = w;
            text = candidate;
        }
    }
};

} // namespace

QString analysisSummaryText(int fileCount, int dualPixelCount, qint64 ms, const UndecodableNames &leftOut)
{
    QString text = QStringLiteral("%1 files processed in %2, %3 DualPixel RAW file%4 found")
                       .arg(QString::number(fileCount), elapsedText(ms), QString::number(dualPixelCount),
                            dualPixelCount == 1 ? QString() : QStringLiteral("s"));
    // A negative count is treated as none.
    const int files = std::max(leftOut.rawFiles, 0);
    const int folders = std::max(leftOut.folders, 0);
    if (files + folders == 0)
        return text;
    QString what;
    if (files > 0)
        what = countOf(files, "raw file", "raw files");
    if (folders > 0)
        what += (what.isEmpty() ? QString() : QStringLiteral(" and ")) + countOf(folders, "folder", "folders");
    // Two files and one folder give "2 raw files and 1 folder left out: their names are not valid
    // UTF-8"; a single item of either kind takes "its name is".
    return text + QStringLiteral("\n%1 left out: %2 not valid UTF-8")
                      .arg(what, files + folders == 1 ? QStringLiteral("its name is") : QStringLiteral("their names are"));
}

QString widestStatusText(const CR2_job_list &jobs, const std::function<int(const QString &)> &width)
{
    // Each name is measured once; the messages are built from the widest names only.
    Widest source{width};
    Widest output{width};
    // Kept apart from the widest output name, because a narrower name can become the wider one
    // once a number is added, and only jobs with the numbering policy add one.
    Widest numberedOutput{width};
    for (const CR2_job_item &job : jobs) {
        // A job without a source path is passed over with its output names too.
        if (job.sourcePath.isEmpty())
            continue;
        source.offer(QFileInfo(job.sourcePath).fileName());
        const bool numbered = existingFilePolicy(job.options) == CR2_OptNumbered;
        for (const QString &name : {job.firstOutputName, job.secondOutputName}) {
            if (name.isEmpty())
                continue;
            const QString fileName = QFileInfo(name).fileName();
            output.offer(fileName);
            if (numbered)
                numberedOutput.offer(fileName);
        }
    }
    // No job had a source path, so there is no message to measure.
    if (source.pixels < 0)
        return QString();
    // Without output names this holds one empty string, and the output messages are still measured
    // with an empty argument.
    QStringList outputNames{output.text};
    // Each digit is tried, since digits may differ in width in the measured font.
    if (numberedOutput.pixels >= 0)
        for (int n = 1; n <= 9; ++n)
            outputNames << numberedName(numberedOutput.text, n);

    Widest message{width};
    for (auto it = progressMessages.cbegin(); it != progressMessages.cend(); ++it) {
        // The argument kinds are flags: one code may be measured with the source name and again
        // with the output names, while the folder flag rules the code out altogether.
        const int argument = progressArgument(it.key());
        if (argument & ProgressArgFolderPath)
            continue;
        if (argument == ProgressArgNone)
            message.offer(progressMessage(it.key(), QString()));
        if (argument & ProgressArgSourceName)
            message.offer(progressMessage(it.key(), source.text));
        if (argument & ProgressArgOutputName)
            for (const QString &name : outputNames)
                message.offer(progressMessage(it.key(), name));
    }
    return message.text;
}

QString conversionResultText(const QMap<CR2_Processing_Stats, int> &stats, qint64 ms)
{
    // A category missing from the map counts as 0.
    const int processed = stats.value(CR2_StatProcessed);
    // The marker numbers follow the argument list, not the sentence: %6, the plural ending, comes
    // before %5, the time.
    return QStringLiteral("<b>Conversion finished</b>: %1 file%6 processed in %5, %2 written, %3 skipped, %4 errors")
        .arg(QString::number(processed), QString::number(stats.value(CR2_StatWritten)),
             QString::number(stats.value(CR2_StatSkipped)), QString::number(stats.value(CR2_StatErrors)),
             elapsedText(ms), processed >= 2 ? QStringLiteral("s") : QString());
}
