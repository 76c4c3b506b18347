#pragma once

#include <QApplication>
#include <QAtomicInt>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class OMBR_MainWindow;
class QSocketNotifier;

// The start-up input named on the command line: the first readable folder, or else every
// readable file in order. Arguments that are neither are logged and skipped.
struct StartupArguments {
    QString folder;
    QStringList files;
};
StartupArguments collectStartupArguments(const QStringList &arguments);

// The start-up values, kept beside the application object until the main window takes them.
QStringList startupFiles();
QString startupFolder();
void clearStartupArguments();

// Decides which desktop open requests pass their quiet period: a folder within 2000 ms of the
// last folder request, and a file within 2000 ms of any request, are ignored.
class OMBR_OpenRequestGate
{
public:
    static constexpr qint64 QuietMs = 2000;
    // Records the request at nowMs and returns whether it is handled.
    bool pass(bool isFolder, qint64 nowMs);

    qint64 lastFolderOpenMs = 0;
    qint64 lastFileOpenMs = 0;
};

// The application object: collects the start-up arguments, switches the network layer to the
// system's proxy configuration and takes the desktop's file-open requests.
class OMBR_App : public QApplication
{
    Q_OBJECT

public:
    OMBR_App(int &argc, char **argv, int flags = ApplicationFlags);
    ~OMBR_App() override;

    // Handles one desktop request to open path, as a file-open event does.
    void openRequested(const QString &path);

    // Called by main once the window exists. Open requests that arrive once the window has
    // gone do nothing.
    void setWindow(OMBR_MainWindow *w);

    // From now on SIGTERM, SIGINT and SIGHUP (unless ignored when the program started) call quit
    // on this thread from the event loop, as the user's "Quit" would.
    void quitOnSignals(std::function<void()> quit);

    QPointer<OMBR_MainWindow> window;
    bool hadWindow = false;
    // The clock of the quiet periods, in milliseconds since the epoch.
    std::function<qint64()> clock;
    OMBR_OpenRequestGate gate;
    QAtomicInt _appleDropped{0};

protected:
    bool event(QEvent *e) override;

private:
    QSocketNotifier *signalNotifier = nullptr;
};
