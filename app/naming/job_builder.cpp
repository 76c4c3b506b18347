/*
 * Turns a job list and the user's choices into jobs with options, names and folders. buildJobList
 * copies the list, gets one set of option bits from jobOptions for the whole run, then walks the
 * jobs in order while a sequence number moves on. outputLocationProblem tests the output folder
 * separately; buildJobList does not repeat that test. The run functions pack a run and a row into
 * one integer, so a row can be told from the same row of another run.
 */
#include "app/naming/job_builder.h"

#include <QFileInfo>
#include <QHash>
#include <QPair>

namespace {

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity PathCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity PathCase = Qt::CaseSensitive;
#endif

quint32 existingFileBit(int policy)
{
    switch (policy) {
    case 1:
        return CR2_OptOverwrite;
    case 2:
        return CR2_OptNumbered;
    default:
        return CR2_OptSkipExisting; // the least destructive, also for an index out of range
    }
}

// A value of 1 and any unknown value both end in the default, specular white.
quint32 whiteLevelBit(int dataMax)
{
    switch (dataMax) {
    case 0:
        return CR2_OptNormalWhite;
    case 2:
        return CR2_OptWhiteFromData;
    case 3:
        return CR2_OptWhite16383;
    default:
        return CR2_OptSpecularWhite;
    }
}

// What is worked out once for a source folder and then shared by its jobs.
struct MirrorFolder
{
    QString root;
    QString subPath;
    QString folder;
};

} // namespace

// Must agree with jobOptions, where method 0 writes the second frame alone and other methods write
// both.
int firstWrittenFrame(int processingMethod)
{
    return processingMethod == 0 ? 1 : 0;
}

quint32 jobOptions(const JobChoices &c)
{
    const QMap<QString, int> &p = c.preferences;
    // A preference missing from the map reads as 0, which means normal white, compression on, and
    // no black subtraction or standard profile.
    quint32 options = existingFileBit(c.existingPolicy) | whiteLevelBit(p.value(QStringLiteral("DNGDataMax")));
    if (p.value(QStringLiteral("DNGCompression")) == 0)
        options |= CR2_OptCompress;
    if (p.value(QStringLiteral("SubtractBlack")) != 0)
        options |= CR2_OptSubtractBlack;
    if (p.value(QStringLiteral("EmbedStandardProfile")) != 0)
        options |= CR2_OptStandardProfile;
    options |= c.processingMethod == 0 ? CR2_OptSecondFrameOnly : CR2_OptBothFrames;
    if (c.skipNotOverexposed)
        options |= CR2_OptOnlyOverexposed;
    if (c.adjustExif)
        options |= CR2_OptHalveExposure;
    return options;
}

LocationProblem outputLocationProblem(const OutputLocation &location)
{
    // Mode 0 uses no output folder, so there is nothing to check.
    if (location.destinationMode == 0)
        return {};
    const QString title = QStringLiteral("Output folder not specified");
    if (location.outputFolder.isEmpty())
        return {title, QStringLiteral("Output folder not set")};
    const QFileInfo info(location.outputFolder);
    if (!info.isDir() || !info.isWritable())
        return {title, QStringLiteral("Output folder %1 not a folder or not writable")
                           .arg(QDir::toNativeSeparators(location.outputFolder))};
    return {};
}

// Climbs from folder to root, putting names in front: root /a and folder /a/b/c give "b", "c".
// Equal folders give an empty list; a folder outside root gives its names from the file-system
// root down.
QStringList relativeFolderNames(const QDir &root, const QDir &folder)
{
    const QString rootKey = QDir::cleanPath(root.absolutePath());
    QString current = QDir::cleanPath(folder.absolutePath());
    QStringList names;
    while (current.compare(rootKey, PathCase) != 0) {
        const QFileInfo info(current);
        const QString parent = info.path();
        if (parent == current || info.fileName().isEmpty())
            break; // the file-system root: the folder was not below root
        names.prepend(info.fileName());
        current = parent;
    }
    return names;
}

// Ids run from 1 to JobRunLimit and then start again at 1; 0 is not handed out.
int nextRunId(int run)
{
    return run >= JobRunLimit || run < 1 ? 1 : run + 1;
}

// The row must fit in JobRowBits bits, or it would spill into the run.
int taggedGroup(int run, int row)
{
    return run << JobRowBits | row;
}

int groupRow(int run, int taggedGroupId)
{
    // The run is compared before the row is taken out, so an id tagged by run 3 gives -1 when
    // asked about run 4.
    if (taggedGroupId < 0 || taggedGroupId >> JobRowBits != run)
        return -1;
    return taggedGroupId & (JobRowLimit - 1);
}

JobBuildResult buildJobList(const CR2_job_list &list, const JobBuildSettings &s,
                            const std::function<QDateTime(int row)> &shotDate)
{
    JobBuildResult result;
    result.jobs = list;
    int sequence = s.sequenceStart;
    const OutputLocation &where = s.location;
    const QString outputBase = where.destinationMode != 0 ? where.outputFolder : QString();
    const bool mirror = where.destinationMode != 0 && where.recurse && where.preserveStructure
        && !where.inputFolder.isEmpty();
    const QDir inputRoot(where.inputFolder);
    const quint32 options = jobOptions(s.choices);
    const bool bothFrames = (options & CR2_OptBothFrames) != 0;
    QHash<QString, MirrorFolder> mirrors;

    for (CR2_job_item &job : result.jobs) {
        // A job without a source stays in the list unchanged and uses no sequence number.
        if (job.sourcePath.isEmpty())
            continue;
        job.options = options;
        // The group id serves as the row here, so it must not yet carry a run tag.
        const QDateTime date = shotDate(job.groupId);
        // The base ends at the first dot: "a.b.cr2" gives "a".
        const QString base = QFileInfo(job.sourcePath).fileName().section(QLatin1Char('.'), 0, 0);
        int firstCount = 0;
        int secondCount = 0;
        if (bothFrames)
            job.firstOutputName = outputName(s.naming, base, 0, date, sequence, &firstCount);
        // Both frames get the same sequence number, since it moves on only after the job.
        job.secondOutputName = outputName(s.naming, base, 1, date, sequence, &secondCount);

        if (where.destinationMode == 0) {
            job.outputFolder.clear();
        } else if (mirror) {
            const QFileInfo source(job.sourcePath);
            // Links resolved, so that one folder reached two ways is walked once.
            QString key = QFileInfo(source.absolutePath()).canonicalFilePath();
            // The canonical path is empty when the folder does not exist; the plain path then
            // serves as the key.
            if (key.isEmpty())
                key = source.absolutePath();
            auto it = mirrors.find(key);
            if (it == mirrors.end()) {
                MirrorFolder m;
                // The first job from a folder settles the sub-path for later ones with the same
                // key, even if their path runs through a link.
                m.subPath = relativeFolderNames(inputRoot, QDir(source.absolutePath())).join(QLatin1Char('/'));
                const QDir outDir(outputBase);
                m.folder = m.subPath.isEmpty() ? outDir.absolutePath() : outDir.absoluteFilePath(m.subPath);
                m.root = where.outputFolder;
                it = mirrors.insert(key, m);
            }
            job.mirrorRoot = it->root;
            job.mirrorSubPath = it->subPath;
            job.outputFolder = it->folder;
        } else {
            job.outputFolder = where.outputFolder;
        }

        // One step per source, however many names used the number: starting at 7, two such jobs
        // take 7 and 8, and nextSequence is 9.
        if (firstCount > 0 || secondCount > 0)
            ++sequence;
    }
    result.nextSequence = sequence;
    return result;
}
