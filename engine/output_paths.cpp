#include "engine/output_paths.h"

#include "engine/processing_thread.h"
#include "engine/progress_codes.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

OutputPathReservations &OutputPathReservations::instance()
{
    static OutputPathReservations reservations;
    return reservations;
}

static QString reservationKey(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool OutputPathReservations::claim(const QStringList &paths, const void *owner, bool existingAllowed)
{
    QStringList keys;
    for (const QString &path : paths)
        keys << reservationKey(path);
    QMutexLocker lock(&mutex);
    for (int i = 0; i < keys.size(); ++i) {
        const auto it = held.constFind(keys[i]);
        if (it != held.constEnd() && it.value() != owner)
            return false;
        if (!existingAllowed && somethingAt(paths[i]))
            return false;
    }
    for (const QString &key : keys)
        held.insert(key, owner);
    return true;
}

QString OutputPathReservations::heldByOther(const QStringList &paths, const void *owner)
{
    QMutexLocker lock(&mutex);
    for (const QString &path : paths) {
        const auto it = held.constFind(reservationKey(path));
        if (it != held.constEnd() && it.value() != owner)
            return path;
    }
    return QString();
}

void OutputPathReservations::release(const QString &path, const void *owner)
{
    QMutexLocker lock(&mutex);
    const auto it = held.find(reservationKey(path));
    if (it != held.end() && it.value() == owner)
        held.erase(it);
}

void OutputPathReservations::releaseAll(const void *owner)
{
    QMutexLocker lock(&mutex);
    for (auto it = held.begin(); it != held.end();) {
        if (it.value() == owner)
            it = held.erase(it);
        else
            ++it;
    }
}

int OutputPathReservations::heldCount()
{
    QMutexLocker lock(&mutex);
    return held.size();
}

bool somethingAt(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.contains(QChar(0)) && !QDir::isAbsolutePath(name);
}

bool isContainedSubPath(const QString &sub)
{
    if (QDir::isAbsolutePath(sub) || sub.contains(QLatin1Char('\\')) || sub.contains(QChar(0)))
        return false;
    const QStringList parts = sub.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts)
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return !parts.isEmpty();
}

quint32 existingFilePolicy(quint32 options)
{
    return options & (CR2_OptSkipExisting | CR2_OptOverwrite | CR2_OptNumbered);
}

QString numberedName(const QString &base, int n)
{
    const QFileInfo info(base);
    return QStringLiteral("%1-(%2).%3").arg(info.completeBaseName(), QString::number(n), info.suffix());
}

QString OMBR_ProcessingThread::makeOutputFilename(const CR2_job_item &job, const QString &base)
{
    bool reported = false;
    return resolveOutputPath(job, base, existingFilePolicy(job.options), &reported);
}

QString OMBR_ProcessingThread::chooseOutputFolder(const CR2_job_item &job, bool *reported)
{
    if (job.mirrorRoot.isEmpty())
        return job.outputFolder.isEmpty() ? QFileInfo(job.sourcePath).path() : job.outputFolder;
    if (job.mirrorSubPath.isEmpty())
        return job.outputFolder;

    // The folder written is the one created: the sub-path below the root, which must stay there.
    if (!isContainedSubPath(job.mirrorSubPath)) {
        report(ProgressCannotCreate, job, job.mirrorRoot);
        *reported = true;
        return QString();
    }
    const QString folder = QDir::cleanPath(QDir(job.mirrorRoot).filePath(job.mirrorSubPath));
    const auto cached = createdFolders.constFind(folder);
    if (cached != createdFolders.constEnd() && QFileInfo(cached.value()).isDir())
        return cached.value();

    const QFileInfo root(job.mirrorRoot);
    if (!root.isDir() || !root.isWritable() || !QDir(job.mirrorRoot).mkpath(job.mirrorSubPath)
        || !QFileInfo(folder).isDir()) {
        report(ProgressCannotCreate, job, job.mirrorRoot);
        *reported = true;
        return QString();
    }
    createdFolders.insert(folder, folder);
    return folder;
}

QString OMBR_ProcessingThread::checkedOutputFolder(const CR2_job_item &job, const QString &base, bool *reported)
{
    *reported = false;
    const QString folder = chooseOutputFolder(job, reported);
    if (*reported)
        return QString();
    const QFileInfo folderInfo(folder);
    if (folder.isEmpty() || !folderInfo.isDir() || !folderInfo.isWritable() || base.size() < 5 || !isPlainFileName(base)) {
        report(ProgressBadOutputFolder, job, folder);
        *reported = true;
        return QString();
    }
    return folder;
}

QString OMBR_ProcessingThread::resolveOutputPath(const CR2_job_item &job, const QString &base, quint32 policy,
                                                 bool *reported)
{
    const QString folder = checkedOutputFolder(job, base, reported);
    if (folder.isEmpty())
        return QString();

    OutputPathReservations &reservations = OutputPathReservations::instance();
    const QDir dir(folder);
    const QString target = dir.filePath(base);
    if (reservations.claim(target, this, false))
        return target;

    const QString targetName = QFileInfo(target).fileName();
    switch (policy) {
    case CR2_OptSkipExisting:
        report(ProgressAlreadyExists, job, targetName);
        *reported = true;
        return QString();
    case CR2_OptOverwrite:
        // A symlink is never written through, and a file another job is writing is left to it.
        if (QFileInfo(target).isSymLink() || !reservations.claim(target, this, true)) {
            report(ProgressAlreadyExists, job, targetName);
            *reported = true;
            return QString();
        }
        report(ProgressOverwriting, job, targetName);
        *reported = true;
        return target;
    case CR2_OptNumbered: {
        const QString numbered = claimNumberedName(job, dir, base);
        *reported = numbered.isEmpty();
        return numbered;
    }
    default:
        return QString();
    }
}

bool OMBR_ProcessingThread::resolvePair(const CR2_job_item &job, OutputPair &pair, bool *reported)
{
    const QString folder = checkedOutputFolder(job, job.firstOutputName, reported);
    if (folder.isEmpty())
        return false;
    const QDir dir(folder);
    const quint32 policy = existingFilePolicy(job.options);
    if (policy == CR2_OptNumbered) {
        *reported = !claimNumberedPair(job, dir, 0, pair);
        return !*reported;
    }

    pair.first = dir.filePath(job.firstOutputName);
    pair.second = dir.filePath(job.secondOutputName);
    // Under "Skip" and "Overwrite" a name that is not to be written ends the job after code 16;
    // under no policy it ends it without a code.
    const bool named = policy == CR2_OptSkipExisting || policy == CR2_OptOverwrite;
    const auto taken = [&](const QString &path) {
        if (named) {
            report(ProgressAlreadyExists, job, QFileInfo(path).fileName());
            *reported = true;
        }
    };
    OutputPathReservations &reservations = OutputPathReservations::instance();
    const QStringList both{pair.first, pair.second};
    QString held = reservations.heldByOther(both, this);
    const bool firstThere = somethingAt(pair.first);
    if (held.isEmpty() && firstThere && policy == CR2_OptSkipExisting) {
        // Only DNG #2 is written, and only beside a DNG #1 of this shot: nothing is claimed
        // before that is known, so that the job whose DNG #1 it is can complete its pair.
        taken(pair.first);
        if (somethingAt(pair.second)) {
            taken(pair.second);
            return false;
        }
        pair.completing = true;
        return true;
    }
    if (held.isEmpty() && ((firstThere && !named) || (policy == CR2_OptOverwrite && QFileInfo(pair.first).isSymLink())))
        held = pair.first;
    if (held.isEmpty() && !reservations.claim(both, this, true)) {
        held = reservations.heldByOther(both, this);
        if (held.isEmpty())
            held = pair.first;
    }
    if (!held.isEmpty()) {
        taken(held);
        return false;
    }
    if (firstThere) {
        report(ProgressOverwriting, job, QFileInfo(pair.first).fileName());
        *reported = true;
    }
    return true;
}

bool OMBR_ProcessingThread::claimNumberedPair(const CR2_job_item &job, const QDir &dir, int from, OutputPair &pair)
{
    OutputPathReservations &reservations = OutputPathReservations::instance();
    for (int n = from; n <= 9; ++n) {
        const QString first = dir.filePath(n ? numberedName(job.firstOutputName, n) : job.firstOutputName);
        const QString second = dir.filePath(n ? numberedName(job.secondOutputName, n) : job.secondOutputName);
        if (reservations.claim(QStringList{first, second}, this, false)) {
            // A pair that moves on lets its old names go.
            for (const QString &old : {pair.first, pair.second})
                if (!old.isEmpty() && old != first && old != second)
                    reservations.release(old, this);
            pair.first = first;
            pair.second = second;
            pair.number = n;
            return true;
        }
    }
    report(ProgressNameFailed, job, QFileInfo(dir.filePath(job.firstOutputName)).fileName());
    return false;
}

QString OMBR_ProcessingThread::claimNumberedName(const CR2_job_item &job, const QDir &dir, const QString &base)
{
    for (int n = 1; n <= 9; ++n) {
        const QString candidate = dir.filePath(numberedName(base, n));
        if (OutputPathReservations::instance().claim(candidate, this, false))
            return candidate;
    }
    report(ProgressNameFailed, job, QFileInfo(dir.filePath(base)).fileName());
    return QString();
}

QString OMBR_ProcessingThread::nameAfterTaken(const CR2_job_item &job, const QString &base, const QString &taken,
                                              OutputPair *pair)
{
    if (existingFilePolicy(job.options) == CR2_OptNumbered) {
        const QDir dir = QFileInfo(taken).dir();
        if (!pair)
            return claimNumberedName(job, dir, base);
        // DNG #1 takes the next number free for both DNGs, and DNG #2 follows it; DNG #2 has
        // no number of its own to move to.
        if (taken == pair->first && claimNumberedPair(job, dir, pair->number + 1, *pair))
            return pair->first;
        if (taken == pair->first)
            return QString();
    }
    report(ProgressAlreadyExists, job, QFileInfo(taken).fileName());
    return QString();
}
