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

bool OutputPathReservations::claim(const QString &path, const void *owner, bool existingAllowed)
{
    const QString key = reservationKey(path);
    QMutexLocker lock(&mutex);
    const auto it = held.constFind(key);
    if (it != held.constEnd() && it.value() != owner)
        return false;
    if (!existingAllowed && somethingAt(path))
        return false;
    held.insert(key, owner);
    return true;
}

bool OutputPathReservations::heldByOther(const QString &path, const void *owner)
{
    const QString key = reservationKey(path);
    QMutexLocker lock(&mutex);
    const auto it = held.constFind(key);
    return it != held.constEnd() && it.value() != owner;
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
    return resolveOutputPath(job, base, &reported);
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

QString OMBR_ProcessingThread::resolveOutputPath(const CR2_job_item &job, const QString &base,
                                                 bool *reported)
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

    OutputPathReservations &reservations = OutputPathReservations::instance();
    const QDir dir(folder);
    const QString target = dir.filePath(base);
    if (reservations.claim(target, this, false))
        return target;

    const QString targetName = QFileInfo(target).fileName();
    switch (existingFilePolicy(job.options)) {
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

QString OMBR_ProcessingThread::nameAfterTaken(const CR2_job_item &job, const QString &base, const QString &taken)
{
    if (existingFilePolicy(job.options) == CR2_OptNumbered)
        return claimNumberedName(job, QFileInfo(taken).dir(), base);
    report(ProgressAlreadyExists, job, QFileInfo(taken).fileName());
    return QString();
}
