/*
 * Gathers paths to open at start-up and routes later open requests. The constructor sorts the
 * command line into the start-up folder or files. Each desktop request then passes the gate in
 * openRequested and goes to the main window if that is initialized, or else into the same start-up
 * values. Termination signals take their own path: the handler writes a byte to a socket pair, and
 * a notifier on the other end calls the quit function from the event loop.
 */
#include "app/app.h"

#include "app/widgets/splash.h"
#include "app/widgets/wheel_guard.h"
#include "app/window/main_window.h"
#include "platform/desktop/desktop.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QNetworkProxyFactory>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The signal handler's end of the pipe to the event loop, and the loop's end.
int signalWriteEnd = -1;
int signalReadEnd = -1;

void wakeOnSignal(int)
{
    // The signal can land between a failed call and the check of its errno, so the handler must
    // leave errno as it found it.
    const int saved = errno;
    const char byte = 1;
    if (::write(signalWriteEnd, &byte, 1) < 0) {
        // A full pipe holds a wake-up already.
    }
    errno = saved;
}

QString &startupFolderValue()
{
    // Built on first use, so the value exists whenever the accessors above it are called, whatever
    // the order of static initialization.
    static QString folder;
    return folder;
}

QStringList &startupFilesValue()
{
    static QStringList files;
    return files;
}

} // namespace

StartupArguments collectStartupArguments(const QStringList &arguments)
{
    QStringList folders;
    QStringList files;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        qDebug() << "Got ARGV[i]/wchar_t" << i + 1 << arg;
        const QFileInfo info(QDir::fromNativeSeparators(arg));
        if (info.isDir() && info.exists() && info.isReadable())
            folders.append(info.filePath());
        else if (info.isFile() && info.isReadable())
            files.append(info.filePath());
        else
            qDebug() << "Not file/not folder/not readable" << arg;
    }
    StartupArguments result;
    if (!folders.isEmpty()) {
        qDebug() << "Set startup folder to" << folders.first();
        result.folder = folders.first();
    } else if (!files.isEmpty()) {
        qDebug() << "Set startup file to" << files.first();
        result.files = files;
    }
    return result;
}

QStringList startupFiles()
{
    return startupFilesValue();
}

QString startupFolder()
{
    return startupFolderValue();
}

void clearStartupArguments()
{
    startupFilesValue().clear();
    startupFolderValue() = QString();
}

bool OMBR_OpenRequestGate::pass(bool isFolder, qint64 nowMs)
{
    // Each request restarts the quiet period, even a refused one. Files at 5000, 6500 and 8000 ms:
    // the first passes, the second is refused and moves the mark to 6500, and the third is refused
    // too, since 8000 is not above 8500. A folder also moves the file mark, but a file leaves the
    // folder mark alone.
    bool handled;
    if (isFolder) {
        handled = nowMs > lastFolderOpenMs + QuietMs;
        lastFolderOpenMs = nowMs;
    } else {
        handled = nowMs > lastFileOpenMs + QuietMs;
    }
    lastFileOpenMs = nowMs;
    return handled;
}

OMBR_App::OMBR_App(int &argc, char **argv, int flags)
    : QApplication(argc, argv, flags), clock(&QDateTime::currentMSecsSinceEpoch)
{
    const StartupArguments start = collectStartupArguments(desktopArguments());
    startupFolderValue() = start.folder;
    startupFilesValue().append(start.files);
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    installEventFilter(new OMBR_WheelGuard(this));
}

OMBR_App::~OMBR_App() = default;

bool OMBR_App::event(QEvent *e)
{
    if (e->type() != QEvent::FileOpen)
        return QApplication::event(e);
    openRequested(static_cast<QFileOpenEvent *>(e)->file());
    return true;
}

void OMBR_App::setWindow(OMBR_MainWindow *w)
{
    window = w;
    // The QPointer turns null when the window is deleted while this flag stays true, which lets
    // openRequested tell a closed window from one not yet made.
    hadWindow = w != nullptr;
}

void OMBR_App::quitOnSignals(std::function<void()> quit)
{
    // The ends are globals shared with the handler, so a second call changes nothing and the first
    // quit function stays in force.
    if (signalNotifier)
        return;
    int ends[2];
    // Non-blocking on both ends: the handler can't hang on a full buffer, and the read loop below
    // stops once the socket is drained.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
        qWarning() << "No quit on signals: socketpair failed:" << strerror(errno);
        return;
    }
    // Both ends must be stored before sigaction installs the handler, which writes to
    // signalWriteEnd as soon as a signal arrives.
    signalReadEnd = ends[0];
    signalWriteEnd = ends[1];
    signalNotifier = new QSocketNotifier(signalReadEnd, QSocketNotifier::Read, this);
    connect(signalNotifier, &QSocketNotifier::activated, this, [quit] {
        char bytes[16];
        // Bytes left unread would activate the notifier again; draining them also merges signals
        // that came close together into one quit.
        while (::read(signalReadEnd, bytes, sizeof bytes) > 0) {
        }
        qDebug() << "Quit on a signal";
        quit();
    });
    struct sigaction action = {};
    action.sa_handler = wakeOnSignal;
    sigemptyset(&action.sa_mask);
    // System calls that the signal interrupts are resumed where possible instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction before = {};
        // A signal ignored from the start (nohup, a background job, a parent that asked for it)
        // stays ignored.
        if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(sig, &action, nullptr);
    }
}

void OMBR_App::openRequested(const QString &path)
{
    OMBR_MainWindow *w = window.data();
    if (hadWindow && !w) {
        qDebug() << "Event FileOpen after the window closed, ignored:" << path;
        return;
    }
    if (w && w->splash)
        w->splash->hide();
    qDebug() << "Event FileOpen:" << path;
    const qint64 now = clock();
    const bool isFolder = QFileInfo(path).isDir();
    // Asked before the checks below, so a request refused because of a running scan still starts a
    // quiet period.
    const bool handled = gate.pass(isFolder, now);
    // A window that exists but isn't initialized counts as none yet: its requests are stored as
    // start-up values.
    const bool toWindow = w && w->initialized > 0;
    if (handled && toWindow && w->scanRunning) {
        qWarning() << "Open request refused while a folder scan runs:" << path;
    } else if (isFolder) {
        if (handled && toWindow) {
            qDebug() << "MacEvent: dropping folder" << path;
            w->folderDropped(path);
        } else if (handled) {
            qDebug() << "MacEvent: set as startup folder" << path;
            // A later folder replaces the earlier one, while start-up files accumulate.
            startupFolderValue() = path;
        }
    } else if (!handled) {
        qDebug() << "MacEvent: Ignoring file" << path;
    } else if (toWindow) {
        qDebug() << "MacEvent: dropping file" << path;
        w->inputFiles.append(path);
    } else {
        qDebug() << "MacEvent: set as startup file" << path << _appleDropped.loadAcquire();
        startupFilesValue().append(path);
    }
    _appleDropped.fetchAndStoreOrdered(1);
    qDebug() << "_appleDropped changed to" << _appleDropped.loadAcquire();
}
