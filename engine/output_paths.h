#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

#include <QStringList>

#include <functional>

// Output paths claimed by running jobs. Workers resolve their paths apart from each other and
// write later, so a path is claimed here when it is chosen; when its job ends, a path it wrote
// stays held for the job's run until the run ends, and the others are released: no two jobs of
// a run ever write one file, whatever the existing-file policy. A job's two DNGs are claimed
// together, so that no job writes half of another job's pair. Paths are held by the file they
// name, as the file system finds it: a folder by its identity and its resolved path (a link to
// it, a bind mount), a name as the folder compares names (in a folder that folds case, or whose
// rule cannot be told, names that differ only in case are one).
class OutputPathReservations
{
public:
    static OutputPathReservations &instance();

    // Claims every one of paths for owner, or none of them: each must be free, neither held by
    // another owner nor, unless existingAllowed, present on disk (a dangling symlink counts as
    // present).
    bool claim(const QStringList &paths, const void *owner, bool existingAllowed);
    bool claim(const QString &path, const void *owner, bool existingAllowed)
    {
        return claim(QStringList{path}, owner, existingAllowed);
    }
    // The first of paths that another owner holds; empty when there is none.
    QString heldByOther(const QStringList &paths, const void *owner);
    void release(const QString &path, const void *owner);
    void releaseAll(const void *owner);
    // Owner's job has ended: of its paths, those in written pass to run (when it is set), the
    // others are released.
    void endJob(const void *owner, const void *run, const QStringList &written);
    // The number of paths held.
    int heldCount();

private:
    struct Hold
    {
        const void *owner;
        QString path; // as its key was last claimed
    };
    QStringList keysOf(const QString &path);
    // Hands each of owner's holds to the owner next(its path) gives, or lets it go for null. By
    // the path as claimed, as a path's keys worked out again may differ from those it took.
    void passHolds(const void *owner, const std::function<const void *(const QString &path)> &next);

    QMutex mutex;
    QHash<QString, Hold> held; // by each of a path's keys
    // Whether a folder, by device, inode and file system, tells names apart by case; only what
    // was found out.
    QHash<QString, bool> caseSensitive;
};

// True when something, a dangling symlink included, is at path.
bool somethingAt(const QString &path);

// Why a DNG cannot be written at path, as the DNG kit's stream judges it (a symbolic link, no
// regular file, read-only, or the path cannot be looked at); empty when nothing is there, a file
// that can be replaced, or a character device, which is written in place. lookFailed, when
// given, tells whether the look failed, so that nothing is known of what is there.
QString notReplaceable(const QString &path, bool *lookFailed = nullptr);

// True when name is one plain file name: no separator, not "." or "..", not absolute.
bool isPlainFileName(const QString &name);

// True when sub is a relative folder path that stays below its root.
bool isContainedSubPath(const QString &sub);

// The existing-file policy bits of a job's options: CR2_OptSkipExisting, CR2_OptOverwrite or
// CR2_OptNumbered when one is chosen alone.
quint32 existingFilePolicy(quint32 options);

// "%1-(%2).%3": the name up to its last dot, the number, the text after that dot.
QString numberedName(const QString &base, int n);
