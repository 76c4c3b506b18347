#include "app/log/debug_log.h"

#include "app/log/x_error_filter.h"
#include "app/widgets/scroll_dialog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPointer>
#include <QTextEdit>

QVector<QString> debugLogLines;
QMutex debugLogMutex;
std::atomic<int> debugLogLevel{0};

namespace {

// Whether lines go to a window; read and written under debugLogMutex, so a handler on any
// thread never looks at the window itself.
bool windowLinked = false;
// The window, touched only on the GUI thread, by the queued calls below.
QPointer<OMBR_ScrollDialog> linkedWindow;

// Set while this thread is inside the handler: a message raised there is dropped instead of
// locking the mutex a second time.
thread_local bool inHandler = false;

const int maxLines = 2000;
const int trimLines = 100;
const int reservedLines = 1000;

// Runs the call on the GUI thread, in the order of posting. Caller holds debugLogMutex.
template <typename F>
void postToWindow(F call)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!windowLinked || !app)
        return;
    QMetaObject::invokeMethod(app, [call] {
        if (OMBR_ScrollDialog *window = linkedWindow.data())
            call(window);
    }, Qt::QueuedConnection);
}

void unlinkWindow()
{
    QMutexLocker lock(&debugLogMutex);
    windowLinked = false;
    linkedWindow = nullptr;
}

// Static destruction runs this before the buffer and the mutex above are gone.
struct Uninstaller
{
    ~Uninstaller() { shutDownDebugLog(); }
} uninstaller;

} // namespace

void debugLogMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    const int level = debugLogLevel.load();
    if (level == 0 || inHandler)
        return;
    if (context.category && qstrcmp(context.category, "qt.qpa.xcb") == 0 && isForeignWindowGone(msg))
        return;
    inHandler = true;
    {
        QMutexLocker lock(&debugLogMutex);
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("[dd-MM hh:mm:ss.zzz]"));
        if (debugLogLines.size() > maxLines)
            debugLogLines.remove(0, trimLines);
        QString line;
        switch (type) {
        case QtWarningMsg:
            line = QStringLiteral("WARN: %1 %2").arg(stamp, msg);
            break;
        case QtCriticalMsg:
            line = QStringLiteral("CRIT: %1 %2").arg(stamp, msg);
            break;
        case QtFatalMsg:
            line = QStringLiteral("FATAL: %1 %2").arg(stamp, msg);
            break;
        default:
            if ((level & 0x0F) > 1)
                line = QStringLiteral("%1 %2").arg(stamp, msg);
            break;
        }
        if (!line.isEmpty()) {
            debugLogLines.append(line);
            if (level & 0xF0)
                postToWindow([line](OMBR_ScrollDialog *window) { window->appendText(line); });
        }
    }
    inHandler = false;
}

void setDebugLogLevel(int debugLog)
{
    QMutexLocker lock(&debugLogMutex);
    const int level = debugLog | 0xF0;
    if (level != debugLogLevel.load()) {
        debugLogLines.clear();
        postToWindow([](OMBR_ScrollDialog *window) { window->textView->clear(); });
    }
    debugLogLevel.store(level);
    debugLogLines.reserve(reservedLines);
}

void setDebugLogWindow(OMBR_ScrollDialog *window)
{
    if (!window) {
        unlinkWindow();
        return;
    }
    QObject::connect(window, &QObject::destroyed, [] { unlinkWindow(); });
    QMutexLocker lock(&debugLogMutex);
    linkedWindow = window;
    windowLinked = true;
}

void installDebugLog()
{
    qInstallMessageHandler(debugLogMessageHandler);
}

void shutDownDebugLog()
{
    // Uninstall only our own handler: the one in place may be someone else's.
    const QtMessageHandler current = qInstallMessageHandler(nullptr);
    if (current != debugLogMessageHandler)
        qInstallMessageHandler(current);
    unlinkWindow();
}
