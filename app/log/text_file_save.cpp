#include "app/log/text_file_save.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSaveFile>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

QString textFileName(const QString &chosen)
{
    if (QFileInfo(chosen).suffix().isEmpty())
        return chosen + QStringLiteral(".txt");
    return chosen;
}

#ifdef OMBRELIX_APP_TEST_SWITCHES
TextFileSaveSeams &textFileSaveTestSeams()
{
    static TextFileSaveSeams seams;
    return seams;
}
#endif

namespace {

// How long a pipe's reader may take nothing.
int stallMs()
{
#ifdef OMBRELIX_APP_TEST_SWITCHES
    if (const int ms = textFileSaveTestSeams().stallMs)
        return ms;
#endif
    return textSaveStallMs;
}

// The file's bytes: UTF-8 with a byte-order mark; none at all for an empty text.
QByteArray textFileBytes(const QString &text)
{
    return text.isEmpty() ? QByteArray() : QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

TextFileSave writeFailure(int error)
{
    return {TextFileSave::CannotWrite, errnoText(error)};
}

// An old text larger than this is not kept to be put back after a failed write in place.
constexpr qint64 keptTextLimit = 64 << 20;

// Writes all bytes to a descriptor opened without blocking, waiting for room at most
// stallMs() at a time and textSaveLimitMs in all. A reader that goes away ends the write
// with an error instead of a SIGPIPE, which would end the program.
TextFileSave writeWithoutBlocking(int fd, const QByteArray &bytes)
{
    sigset_t pipeSignal, before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(textSaveLimitMs);
    TextFileSave result;
    for (qint64 done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n >= 0) {
            done += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            result = writeFailure(errno);
            break;
        }
        const qint64 left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            result = {TextFileSave::CannotWrite,
                      QStringLiteral("the reader did not take the whole text within %1 s").arg(textSaveLimitMs / 1000)};
            break;
        }
        const int stall = stallMs();
        const int wait = int(std::min<qint64>(left, stall));
        pollfd room{fd, POLLOUT, 0};
        const int ready = ::poll(&room, 1, wait);
        if (ready == 0 && wait == stall) {
            result = {TextFileSave::CannotWrite, QStringLiteral("the reader took nothing for %1 s").arg(stall / 1000)};
            break;
        }
        if (ready < 0 && errno != EINTR) {
            result = writeFailure(errno);
            break;
        }
    }
    // A SIGPIPE raised here is taken before the signal is let through again.
    if (!sigismember(&pendingBefore, SIGPIPE)) {
        sigset_t pendingNow;
        sigpending(&pendingNow);
        const timespec none{0, 0};
        if (sigismember(&pendingNow, SIGPIPE))
            sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return result;
}

// A device or a pipe is written in place, since a rename would put a plain file where it was,
// and opened without waiting: a pipe that no program reads from refuses at once.
TextFileSave saveToNode(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat st;
        if (error == ENXIO && ::stat(path.constData(), &st) == 0 && S_ISFIFO(st.st_mode))
            return {TextFileSave::CannotCreate, QStringLiteral("no program reads from the pipe")};
        return {TextFileSave::CannotCreate, errnoText(error)};
    }
    TextFileSave saved = writeWithoutBlocking(fd, bytes);
    if (::close(fd) != 0 && saved.failure == TextFileSave::None)
        saved = writeFailure(errno);
    return saved;
}

// Writes bytes at the start of a file; 0 or the error.
int writeAt(int fd, const QByteArray &bytes)
{
    for (qint64 done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += n;
    }
    return 0;
}

// Makes the file hold exactly bytes; 0 or the first error.
int replaceContent(int fd, const QByteArray &bytes)
{
    if (const int error = writeAt(fd, bytes))
        return error;
    if (::ftruncate(fd, off_t(bytes.size())) != 0 || ::fsync(fd) != 0)
        return errno;
    return 0;
}

// Makes a file written in place hold exactly bytes; 0 or the first error.
int writeInPlace(int fd, const QByteArray &bytes)
{
#ifdef OMBRELIX_APP_TEST_SWITCHES
    if (const int failure = textFileSaveTestSeams().inPlaceWriteError) {
        (void)writeAt(fd, bytes.left(bytes.size() / 2));
        return failure;
    }
#endif
    return replaceContent(fd, bytes);
}

// The whole content of a file opened for reading, or false when it cannot be read.
bool readContent(int fd, qint64 size, QByteArray &content)
{
    content.resize(int(size));
    for (qint64 done = 0; done < size;) {
        const ssize_t n = ::pread(fd, content.data() + done, size_t(size - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// A file that can have no temporary beside it is written over. Room for the new text is taken
// first, so a full disk leaves the old text untouched; a write that fails later puts the old text
// back where it was kept.
TextFileSave overwriteFile(const QByteArray &path, const QByteArray &bytes)
{
    // Opened without waiting, in case a pipe has taken the file's place meanwhile.
    bool readable = true;
    int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        readable = false;
        fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0)
        return {TextFileSave::CannotCreate, errnoText(errno)};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {TextFileSave::CannotCreate, QStringLiteral("it is not a regular file")};
    }
    const off_t oldSize = st.st_size;
    if (!bytes.isEmpty() && ::fallocate(fd, 0, 0, off_t(bytes.size())) != 0 && errno != EOPNOTSUPP
        && errno != ENOSYS) {
        const int error = errno;
        if (::fstat(fd, &st) == 0 && st.st_size != oldSize)
            (void)::ftruncate(fd, oldSize);
        ::close(fd);
        return writeFailure(error);
    }
    QByteArray old;
    const bool kept = readable && oldSize <= keptTextLimit && readContent(fd, oldSize, old);
    int error = writeInPlace(fd, bytes);
    if (error && kept)
        (void)replaceContent(fd, old);
    if (::close(fd) != 0 && !error)
        error = errno;
    return error ? writeFailure(error) : TextFileSave{};
}

} // namespace

TextFileSave saveTextFile(const QString &name, const QString &text)
{
    const QByteArray bytes = textFileBytes(text);
    // The road is the linked file's: its kind and its folder.
    const QFileInfo chosen(name);
    const QString path = chosen.exists() ? chosen.canonicalFilePath() : name;
    const QFileInfo target(path);
    if (target.exists() && !target.isFile() && !target.isDir())
        return saveToNode(QFile::encodeName(path), bytes);
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        // Written and synced here, so that the reason is the error the system returned; the
        // commit renames even where its own sync fails. A file given up is removed when it goes.
        if (const int error = writeAt(file.handle(), bytes))
            return writeFailure(error);
        if (::fsync(file.handle()) != 0)
            return writeFailure(errno);
        if (!file.commit())
            return {TextFileSave::CannotWrite, file.errorString()};
        return {};
    }
    // A file in a folder that takes no new file (read-only, or on a read-only file system) can
    // have no temporary beside it: it is written in place.
    if (target.isFile() && ::access(QFile::encodeName(target.absolutePath()).constData(), W_OK) != 0)
        return overwriteFile(QFile::encodeName(path), bytes);
    return {TextFileSave::CannotCreate, file.errorString()};
}

TextFileSave saveTextFileAside(const QString &name, const QString &text)
{
    TextFileSave saved;
    QEventLoop loop;
    std::thread worker([&saved, &loop, name, text] {
        saved = saveTextFile(name, text);
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    // The loop also ends when the application quits; the save, bounded, is waited for all the same.
    loop.exec();
    worker.join();
    return saved;
}
