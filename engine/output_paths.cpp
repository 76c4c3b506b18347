#include "engine/output_paths.h"

#include "engine/processing_thread.h"
#include "engine/progress_codes.h"

#include "dng_listed_folder.h"
#include "dng_path_look.h"
#include "dng_write_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>
#include <QDebug>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

OutputPathReservations &OutputPathReservations::instance()
{
    static OutputPathReservations reservations;
    return reservations;
}

namespace {

enum class CaseRule { sensitive, folds, unknown };

// How dir compares the name of its entry with the other-case spelling, as its file system
// answers: nothing of that spelling, the same file, or, where a file system numbers a file by the
// spelling it was looked up by (as FUSE does), whether the folder lists both spellings.
CaseRule ruleByEntry(const QByteArray &dir, const QByteArray &entry)
{
    const std::string name = entry.toStdString(), other = dng_other_case(name);
    struct stat mine;
    if (other == name || ::lstat((dir + '/' + entry).constData(), &mine) != 0)
        return CaseRule::unknown;
    const dng_spellings spellings = dng_spellings_of(dir.toStdString() + "/", name);
    if (spellings.otherError != 0)
        return spellings.otherError == ENOENT ? CaseRule::sensitive : CaseRule::unknown;
    if (uint64_t(mine.st_dev) == spellings.otherDevice && uint64_t(mine.st_ino) == spellings.otherInode)
        return CaseRule::folds;
    if (!spellings.listed)
        return CaseRule::unknown;
    const auto lists = [&](const std::string &spelling) {
        return std::find(spellings.names.begin(), spellings.names.end(), spelling) != spellings.names.end();
    };
    return lists(name) && lists(other) ? CaseRule::sensitive : CaseRule::folds;
}

// An entry of dir, among the first it lists, whose name has a cased letter; empty when none.
QByteArray caseProbe(const QByteArray &dir)
{
    DIR *listing = ::opendir(dir.constData());
    if (!listing)
        return QByteArray();
    QByteArray found;
    const dirent *e = nullptr;
    for (int looked = 0; found.isEmpty() && looked < 64 && (e = ::readdir(listing)); ++looked) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && dng_other_case(name) != name)
            found = QByteArray(e->d_name);
    }
    ::closedir(listing);
    return found;
}

// How folder compares names, as its file system answers for a temporary of our own made in it;
// unknown when none can be made there.
CaseRule ruleByOwnTemporary(const QByteArray &folder)
{
    const dng_own_temporary probe(folder.toStdString() + "/");
    return probe.Name().empty() ? CaseRule::unknown : ruleByEntry(folder, QByteArray::fromStdString(probe.Name()));
}

// Whether the folder tells names apart by case: a folder marked to fold (ext4, f2fs), else as an
// entry of its own, else as its own name in its parent on the same file system, else as a
// temporary of our own made in it, answers. Only the last writes: for a folder whose names cannot
// tell, such as an empty one named 2024-05-01 or an empty mount root.
CaseRule caseRuleOf(const QByteArray &folder, const QByteArray &resolved, const struct stat &st)
{
#ifdef FS_CASEFOLD_FL
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        int flags = 0;
        const bool marked = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL);
        ::close(fd);
        if (marked)
            return CaseRule::folds;
    }
#endif
    const QByteArray entry = caseProbe(folder);
    CaseRule rule = entry.isEmpty() ? CaseRule::unknown : ruleByEntry(folder, entry);
    const int slash = resolved.lastIndexOf('/');
    struct stat parent;
    if (rule == CaseRule::unknown && slash >= 0) {
        const QByteArray up = slash == 0 ? QByteArray("/") : resolved.left(slash);
        if (::stat(up.constData(), &parent) == 0 && parent.st_dev == st.st_dev)
            rule = ruleByEntry(up, resolved.mid(slash + 1));
    }
    if (rule == CaseRule::unknown)
        rule = ruleByOwnTemporary(folder);
    return rule;
}

// The file system that folder is on, by type and id: one device may carry another file system
// later (a card swapped in its reader), whose folders take the same numbers.
QString fileSystemOf(const QByteArray &folder)
{
    struct statfs fs;
    if (::statfs(folder.constData(), &fs) != 0)
        return QString();
    int id[2];
    static_assert(sizeof id == sizeof fs.f_fsid, "a file system id of two ints");
    std::memcpy(id, &fs.f_fsid, sizeof id);
    return QStringLiteral("%1:%2:%3").arg(quint64(fs.f_type)).arg(id[0]).arg(id[1]);
}

} // namespace

QStringList OutputPathReservations::keysOf(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    struct stat st;
    char resolved[PATH_MAX];
    if (::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || !::realpath(folder.constData(), resolved))
        return {QStringLiteral("path:") + QDir::cleanPath(info.absoluteFilePath())};
    const QString device = QString::number(quint64(st.st_dev));
    const QString identity = device + QLatin1Char(':') + QString::number(quint64(st.st_ino));
    const QString ruleKey = identity + QLatin1Char('@') + fileSystemOf(folder);
    std::optional<bool> sensitive;
    {
        QMutexLocker lock(&mutex);
        const auto known = caseSensitive.constFind(ruleKey);
        if (known != caseSensitive.constEnd())
            sensitive = known.value();
    }
    if (!sensitive) {
        const CaseRule rule = caseRuleOf(folder, QByteArray(resolved), st);
        if (rule != CaseRule::unknown) {
            sensitive = rule == CaseRule::sensitive;
            QMutexLocker lock(&mutex);
            caseSensitive.insert(ruleKey, *sensitive);
        }
    }
    // The folder by its identity, for a bind mount; by its resolved path, for a file system whose
    // numbers follow the spelling.
    const QString where = QFile::decodeName(resolved);
    QStringList keys{QStringLiteral("folder:%1/%2").arg(identity, name),
                     QStringLiteral("resolved:%1:%2/%3").arg(device, where, name)};
    // Where names may fold, their folded forms too, so that a rule found out later still meets them.
    if (!sensitive.value_or(false))
        keys << QStringLiteral("folder:%1/%2").arg(identity, name.toCaseFolded())
             << QStringLiteral("resolved:%1:%2/%3").arg(device, where.toCaseFolded(), name.toCaseFolded());
    return keys;
}

bool OutputPathReservations::claim(const QStringList &paths, const void *owner, bool existingAllowed)
{
    QList<QStringList> keys;
    for (const QString &path : paths)
        keys << keysOf(path);
    QMutexLocker lock(&mutex);
    for (int i = 0; i < keys.size(); ++i) {
        for (const QString &key : keys[i]) {
            const auto it = held.constFind(key);
            if (it != held.constEnd() && it.value().owner != owner)
                return false;
        }
        if (!existingAllowed && somethingAt(paths[i]))
            return false;
    }
    for (int i = 0; i < keys.size(); ++i)
        for (const QString &key : keys[i])
            held.insert(key, Hold{owner, paths[i]});
    return true;
}

QString OutputPathReservations::heldByOther(const QStringList &paths, const void *owner)
{
    QList<QStringList> keys;
    for (const QString &path : paths)
        keys << keysOf(path);
    QMutexLocker lock(&mutex);
    for (int i = 0; i < keys.size(); ++i)
        for (const QString &key : keys[i]) {
            const auto it = held.constFind(key);
            if (it != held.constEnd() && it.value().owner != owner)
                return paths[i];
        }
    return QString();
}

void OutputPathReservations::passHolds(const void *owner, const std::function<const void *(const QString &)> &next)
{
    QMutexLocker lock(&mutex);
    for (auto it = held.begin(); it != held.end();) {
        if (it.value().owner != owner) {
            ++it;
        } else if (const void *to = next(it.value().path)) {
            it.value().owner = to;
            ++it;
        } else {
            it = held.erase(it);
        }
    }
}

void OutputPathReservations::release(const QString &path, const void *owner)
{
    passHolds(owner, [&](const QString &claimed) { return claimed == path ? nullptr : owner; });
}

void OutputPathReservations::releaseAll(const void *owner)
{
    passHolds(owner, [](const QString &) -> const void * { return nullptr; });
}

void OutputPathReservations::endJob(const void *owner, const void *run, const QStringList &written)
{
    const QSet<QString> kept(written.begin(), written.end());
    passHolds(owner, [&](const QString &claimed) { return kept.contains(claimed) ? run : nullptr; });
}

int OutputPathReservations::heldCount()
{
    QMutexLocker lock(&mutex);
    QSet<QString> paths;
    for (const Hold &hold : held)
        paths.insert(hold.path);
    return paths.size();
}

bool somethingAt(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString notReplaceable(const QString &path, bool *lookFailed)
{
    const dng_path_look looked = dng_look_at(QFile::encodeName(path).toStdString());
    if (lookFailed)
        *lookFailed = !dng_look_failure(looked).empty();
    return QString::fromStdString(dng_why_not_writable(looked));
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
        if (dng_look_at(QFile::encodeName(target).toStdString()).what == dng_path_look::kind::link
            || !reservations.claim(target, this, true)) {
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

// What stops a both-frames job at its start, before it writes anything.
enum class PairStop {
    None,
    HeldByAnotherJob, // a running job claimed a name, or a job of this run wrote it
    FirstThere,       // under no policy, DNG #1's name is taken
    NotReplaceable,   // under "Overwrite", a target is a link or a file that cannot be replaced
    LookFailed,       // under "Overwrite", a target cannot be looked at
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
    PairStop stop = PairStop::None;
    QString blocking = reservations.heldByOther(both, this); // the name that stops the job
    QString why;
    if (!blocking.isEmpty()) {
        stop = PairStop::HeldByAnotherJob;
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
        stop = PairStop::FirstThere;
        blocking = pair.first;
    } else if (policy == CR2_OptOverwrite) {
        // Both targets are looked at before either is replaced.
        for (const QString &path : both) {
            bool lookFailed = false;
            if (blocking.isEmpty() && !(why = notReplaceable(path, &lookFailed)).isEmpty()) {
                stop = lookFailed ? PairStop::LookFailed : PairStop::NotReplaceable;
                blocking = path;
            }
        }
    }
    if (stop == PairStop::None && !reservations.claim(both, this, true)) {
        stop = PairStop::ClaimLost;
        blocking = reservations.heldByOther(both, this);
        if (blocking.isEmpty())
            blocking = pair.first;
    }
    if (stop == PairStop::LookFailed) {
        // Nothing is known of what is there: an error, whatever is there.
        qWarning().noquote() << QStringLiteral("Conversion: \"%1\" writes no pair: what is at \"%2\" is not known: %3")
                                    .arg(job.sourcePath, blocking, why);
        report(ProgressCannotWrite, job, QFileInfo(blocking).fileName());
        *reported = true;
        return false;
    }
    if (stop != PairStop::None) {
        if (stop == PairStop::NotReplaceable)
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
