#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

#include <QStringList>

// Output paths claimed by running jobs. Workers resolve their paths apart from each other and
// write later, so a path is claimed here when it is chosen; when its job ends, a path it wrote
// stays held for the job's run until the run ends, and the others are released: no two jobs of
// a run ever write one file, whatever the existing-file policy. A job's two DNGs are claimed
// together, so that no job writes half of another job's pair.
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
    int heldCount();

private:
    QMutex mutex;
    QHash<QString, const void *> held;
};

// True when something, a dangling symlink included, is at path.
bool somethingAt(const QString &path);

// Why the file at path cannot be replaced by a DNG (a symbolic link, no regular file, read-only);
// empty when nothing is there or a regular file that can be.
QString notReplaceable(const QString &path);

// True when name is one plain file name: no separator, not "." or "..", not absolute.
bool isPlainFileName(const QString &name);

// True when sub is a relative folder path that stays below its root.
bool isContainedSubPath(const QString &sub);

// The existing-file policy bits of a job's options: CR2_OptSkipExisting, CR2_OptOverwrite or
// CR2_OptNumbered when one is chosen alone.
quint32 existingFilePolicy(quint32 options);

// "%1-(%2).%3": the name up to its last dot, the number, the text after that dot.
QString numberedName(const QString &base, int n);
