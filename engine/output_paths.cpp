#include "engine/output_paths.h"

#include "engine/processing_thread.h"
#include "engine/progress_codes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>
#include <QDebug>

#include <sys/stat.h>
#include <unistd.h>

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

void OutputPathReservations::endJob(const void *owner, const void *run, const QStringList &written)
{
    QSet<QString> kept;
    if (run)
        for (const QString &path : written)
            kept.insert(reservationKey(path));
    QMutexLocker lock(&mutex);
    for (auto it = held.begin(); it != held.end();) {
        if (it.value() != owner) {
            ++it;
        } else if (kept.contains(it.key())) {
            it.value() = run;
            ++it;
        } else {
            it = held.erase(it);
        }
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

QString notReplaceable(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::lstat(name.constData(), &st) != 0)
        return QString();
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("it is a symbolic link");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("it is no regular file");
    // As the DNG kit's file stream judges it, which refuses to replace such a file.
    if ((st.st_mode & 0222) == 0 || ::access(name.constData(), W_OK) != 0)
        return QStringLiteral("it is read-only");
    return QString();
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
        const QString numbered = claimNumbered(job, dir, {base}, 1).value(0);
        *reported = numbered.isEmpty();
        return numbered;
    }
    default:
        return QString();
    }
}

namespace {

// Why a both-frames job writes nothing at its start.
enum class PairRefusal {
    None,
    HeldByAnotherJob, // a running job claimed a name, or a job of this run wrote it
    FirstThere,       // under no policy, DNG #1's name is taken
    NotReplaceable,   // under "Overwrite", a target is a link or a file that cannot be replaced
    ClaimLost,        // another job claimed a name between the look and the claim
};

} // namespace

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
    const bool firstThere = somethingAt(pair.first);
    PairRefusal refusal = PairRefusal::None;
    QString blocking = reservations.heldByOther(both, this); // the name that stops the job
    QString why;
    if (!blocking.isEmpty()) {
        refusal = PairRefusal::HeldByAnotherJob;
    } else if (firstThere && policy == CR2_OptSkipExisting) {
        // Only DNG #2 is written, and only beside a DNG #1 of this shot: nothing is claimed
        // before that is known, so that the job whose DNG #1 it is can complete its pair.
        taken(pair.first);
        if (somethingAt(pair.second)) {
            taken(pair.second);
            return false;
        }
        pair.completing = true;
        return true;
    } else if (firstThere && !named) {
        refusal = PairRefusal::FirstThere;
        blocking = pair.first;
    } else if (policy == CR2_OptOverwrite) {
        // Both targets are looked at before either is replaced.
        for (const QString &path : both)
            if (blocking.isEmpty() && !(why = notReplaceable(path)).isEmpty()) {
                refusal = PairRefusal::NotReplaceable;
                blocking = path;
            }
    }
    if (refusal == PairRefusal::None && !reservations.claim(both, this, true)) {
        refusal = PairRefusal::ClaimLost;
        blocking = reservations.heldByOther(both, this);
        if (blocking.isEmpty())
            blocking = pair.first;
    }
    if (refusal != PairRefusal::None) {
        if (refusal == PairRefusal::NotReplaceable)
            qWarning().noquote() << QStringLiteral("Conversion: \"%1\" writes no pair: \"%2\" cannot be replaced: %3")
                                        .arg(job.sourcePath, blocking, why);
        taken(blocking);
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
    int number = 0;
    const QStringList paths = claimNumbered(job, dir, {job.firstOutputName, job.secondOutputName}, from, &number);
    if (paths.isEmpty())
        return false;
    // A pair that moves on lets its old names go.
    for (const QString &old : {pair.first, pair.second})
        if (!old.isEmpty() && !paths.contains(old))
            OutputPathReservations::instance().release(old, this);
    pair.first = paths[0];
    pair.second = paths[1];
    pair.number = number;
    return true;
}

QStringList OMBR_ProcessingThread::claimNumbered(const CR2_job_item &job, const QDir &dir, const QStringList &bases,
                                                 int from, int *number)
{
    for (int n = from; n <= 9; ++n) {
        QStringList paths;
        for (const QString &base : bases)
            paths << dir.filePath(n ? numberedName(base, n) : base);
        if (OutputPathReservations::instance().claim(paths, this, false)) {
            if (number)
                *number = n;
            return paths;
        }
    }
    report(ProgressNameFailed, job, QFileInfo(dir.filePath(bases.first())).fileName());
    return QStringList();
}

QString OMBR_ProcessingThread::nameAfterTaken(const CR2_job_item &job, const QString &base, const QString &taken,
                                              OutputPair *pair)
{
    if (existingFilePolicy(job.options) == CR2_OptNumbered) {
        const QDir dir = QFileInfo(taken).dir();
        if (!pair)
            return claimNumbered(job, dir, {base}, 1).value(0);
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
