// SIGTERM, SIGINT and SIGHUP through the application object's own handling: a signal ignored when
// the program started stays ignored, and one that is taken over quits the real window, also
// while a folder scan runs.

#include "app/analysis/analyze_window.h"
#include "app/app.h"
#include "app/files/files_list.h"
#include "app/widgets/message_dialog.h"
#include "app/window/main_window.h"
#include "common/event_loop.h"
#include "common/temp_settings.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>

namespace {

OMBR_App *theApp()
{
    return static_cast<OMBR_App *>(QCoreApplication::instance());
}

bool handledBy(int sig, void (*handler)(int))
{
    struct sigaction now = {};
    return ::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == handler;
}

} // namespace

// The handlers are installed once per process, so one test covers both kinds of signal.
TEST(QuitSignals, IgnoredOnesStayIgnoredTheOthersQuitEvenDuringAScan)
{
    TempSettingsStore temp;
    // As under nohup with a parent that also asked for SIGTERM to be ignored.
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGINT, SIG_DFL);

    QTemporaryDir dir;
    for (int i = 0; i < 200; ++i) {
        QDir().mkpath(dir.filePath(QStringLiteral("d%1").arg(i % 20)));
        QFile f(dir.filePath(QStringLiteral("d%1/IMG_%2.CR2").arg(i % 20).arg(i)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    OMBR_MainWindow w(false);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    int quits = 0;
    theApp()->quitOnSignals([&] {
        ++quits;
        w.closeProgram();
    });
    EXPECT_TRUE(handledBy(SIGHUP, SIG_IGN));
    EXPECT_TRUE(handledBy(SIGTERM, SIG_IGN));
    EXPECT_FALSE(handledBy(SIGINT, SIG_DFL));
    EXPECT_FALSE(handledBy(SIGINT, SIG_IGN));

    // The ignored ones do nothing; the process lives on.
    ::raise(SIGTERM);
    ::raise(SIGHUP);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(w.isVisible());

    // SIGINT once the scan's dialog is up: the scan stops, no analysis starts, the window closes.
    w.inputFolder = dir.path();
    w.recurseCheck->setChecked(true);
    qint64 now = 0;
    w.clock = [&now] { return now += 600; };
    QTimer raiser;
    bool raised = false;
    QObject::connect(&raiser, &QTimer::timeout, [&] {
        if (!raised && w.findChild<OMBR_MessageDialog *>()) {
            raised = true;
            ::raise(SIGINT);
        }
    });
    raiser.start(0);
    w.analyzeButton->click();
    EXPECT_TRUE(raised);
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.analyzeWindow->isVisible());
    EXPECT_EQ(w.filesModel->rowCount(), 0);
    EXPECT_EQ(w.findChild<OMBR_MessageDialog *>(), nullptr);
}
