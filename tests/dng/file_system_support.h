#pragma once

#include "common/run_program.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/mount.h>
#include <unistd.h>

// Every entry of a folder, hidden ones included, sorted.
inline QStringList entriesOf(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

inline QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True when the folder's file system makes unnamed files (O_TMPFILE).
inline bool unnamedFilesIn(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// True for the names of the output stream's temporaries: ".ombrelix-", 12 lower-case hex digits,
// ".tmp".
inline bool isStreamTemporary(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^\\.ombrelix-[0-9a-f]{12}\\.tmp$"));
    return pattern.match(name).hasMatch();
}

// A file system mounted on a folder for the test's life, unmounted (lazily) at its end.
class Mount
{
public:
    // tmpfs of the given size on target; null where the system lets no mount happen.
    static std::unique_ptr<Mount> tmpfs(const QString &target, const char *size)
    {
        const QByteArray options = QByteArray("size=") + size;
        return make(target, ::mount("tmpfs", QFile::encodeName(target).constData(), "tmpfs", 0, options.constData()));
    }
    // source (a file or a folder) seen at target as well.
    static std::unique_ptr<Mount> bind(const QString &source, const QString &target)
    {
        return make(target, ::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(),
                                    nullptr, MS_BIND, nullptr));
    }
    bool makeReadOnly()
    {
        return ::mount(nullptr, QFile::encodeName(path).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    ~Mount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }

private:
    static std::unique_ptr<Mount> make(const QString &target, int result)
    {
        if (result != 0)
            return nullptr;
        auto m = std::unique_ptr<Mount>(new Mount);
        m->path = target;
        return m;
    }
    QString path;
};

// A small file system, made on a loop device and mounted for the object's life: without unnamed
// files "exfat" through FUSE (no RENAME_NOREPLACE and no link either: the last naming road) or
// "vfat" in the kernel, or a fresh "ext4", which hands a freed inode number to the next file.
// Where this machine cannot (not root, no loop devices, no kernel support or tools), mounted() is
// false and why() says what failed. Mounts that a killed test left are
// removed first: their folder names a process that is gone.
class LoopMount
{
public:
    explicit LoopMount(const QString &kind, int megabytes = 128)
        : folder(QDir::tempPath() + QStringLiteral("/ombrelix-mount-%1-XXXXXX").arg(::getpid()))
    {
        removeStaleMounts();
        QFile image(folder.filePath("image"));
        if (!folder.isValid() || !image.open(QIODevice::WriteOnly) || !image.resize(qint64(megabytes) << 20)) {
            failure = "cannot make the image file";
            return;
        }
        image.close();
        root = folder.filePath("mnt");
        QDir().mkpath(root);
        QString out;
        if (!run("losetup", {"-f", "--show", image.fileName()}, &out))
            return;
        loop = out.trimmed();
        mountedOk = makeAndMount(kind);
    }
    ~LoopMount()
    {
        if (mountedOk)
            run("umount", {root});
        if (!loop.isEmpty())
            run("losetup", {"-d", loop});
    }
    LoopMount(const LoopMount &) = delete;
    LoopMount &operator=(const LoopMount &) = delete;

    // The same device made anew as a file system of kind and mounted at the same place, as a card
    // swapped for another in its reader.
    bool remake(const QString &kind)
    {
        if (mountedOk && !run("umount", {root}))
            return false;
        mountedOk = makeAndMount(kind);
        return mountedOk;
    }

    // The same file system mounted again at the same place, as a card taken out and put back:
    // what the file system keeps only while it is mounted (exFAT: its root's times) is gone.
    bool remount(const QString &kind)
    {
        if (mountedOk && !run("umount", {root}))
            return false;
        mountedOk = makeAndMount(kind, false);
        return mountedOk;
    }

    bool mounted() const { return mountedOk; }
    QString why() const { return failure; }
    // The mounted file system's root.
    QString path() const { return root; }

private:
    // Made anew first with make.
    bool makeAndMount(const QString &kind, bool make = true)
    {
        if (kind == "exfat")
            return (!make || run("mkfs.exfat", {loop})) && run("mount.exfat-fuse", {loop, root});
        if (kind == "ext4")
            return (!make || run("mkfs.ext4", {"-q", "-F", loop})) && run("mount", {"-t", "ext4", loop, root});
        return (!make || run("mkfs.vfat", {loop})) && run("mount", {"-t", "vfat", loop, root});
    }

    void removeStaleMounts()
    {
        static const QRegularExpression left(QStringLiteral("/ombrelix-mount-(\\d+)-[^/]+/mnt$"));
        for (const QByteArray &line : contentOf("/proc/self/mounts").split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() < 2)
                continue;
            const QString source = QString::fromLocal8Bit(fields[0]), point = QString::fromLocal8Bit(fields[1]);
            const QRegularExpressionMatch match = left.match(point);
            if (!match.hasMatch() || ::kill(pid_t(match.captured(1).toLongLong()), 0) == 0 || errno != ESRCH)
                continue;
            run("umount", {"-l", point});
            if (source.startsWith("/dev/loop"))
                run("losetup", {"-d", source});
            QDir(QFileInfo(point).path()).removeRecursively();
        }
    }

    bool run(const QString &program, const QStringList &arguments, QString *out = nullptr)
    {
        QProcess p;
        p.start(program, arguments);
        if (!waitForProgramEnd(p) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            failure = program + " " + arguments.join(' ') + ": " + QString::fromLocal8Bit(p.readAllStandardError()).trimmed() +
                      p.errorString();
            return false;
        }
        if (out)
            *out = QString::fromLocal8Bit(p.readAllStandardOutput());
        return true;
    }

    QTemporaryDir folder;
    QString root, loop, failure;
    bool mountedOk = false;
};
