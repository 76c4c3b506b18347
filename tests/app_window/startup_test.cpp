/*
 * Follows the main window from its construction through its start-up events to the end of the
 * splash. The first cases look at the members of a window that makeWindow has built but not shown.
 * The event cases then send or post a start-up event and run the event loop until `initialized`
 * goes from 0 to 1. Connection warnings are looked for in the shared debug log, which logLinesWith
 * reads under its mutex.
 */
#include "window_fixture.h"

#include "common/event_loop.h"
#include "app/log/debug_log.h"
#include "app/widgets/scroll_dialog.h"
#include "app/widgets/splash.h"
#include "engine/processing_controller.h"
#include "platform/dng/dng_xmp_sdk.h"

#include <QAction>
#include <QPushButton>
#include <QFile>
#include <QMutexLocker>
#include <QTextEdit>
#include <QThread>
#include <QTimeLine>
#include <algorithm>

using StartupTest = WindowTest;

namespace {

QStringList logLinesWith(const QString &needle)
{
    // Held for the whole walk, so that a thread which takes the same mutex cannot add a line
    // meanwhile. The caller gets a list of its own and needs no lock.
    QMutexLocker lock(&debugLogMutex);
    QStringList out;
    for (const QString &line : debugLogLines)
        if (line.contains(needle))
            out << line;
    return out;
}

} // namespace

TEST_F(StartupTest, ConstructionMakesEveryConnectionWithoutAWarning)
{
    auto w = makeWindow();
    // This searches the log as it stands, so a matching line left there before makeWindow would
    // fail the check too.
    const QStringList bad = logLinesWith("QObject::connect");
    EXPECT_TRUE(bad.isEmpty()) << bad.join('\n').toStdString();

    // A failed connection does reach the log this test reads.
    QObject::connect(w.get(), SIGNAL(noSuchSignal()), w.get(), SLOT(close()));
    // Exactly one, as the check above found none. Without it, an empty result there could also
    // mean that Qt's warnings never reach the log.
    EXPECT_EQ(logLinesWith("QObject::connect").size(), 1);
}

TEST_F(StartupTest, BuiltWindowIsHiddenWithItsControllerAndTimeLine)
{
    auto w = makeWindow();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->initialized, 0);
    ASSERT_NE(w->controller, nullptr);
    EXPECT_EQ(w->controller->parent(), w.get());
    const int n = QThread::idealThreadCount();
    EXPECT_EQ(w->controller->workerTotal(), n);
    // With 8 threads, a stored 0 gives 1 and a stored 12 gives 8. idealThreadCount returns 1 where
    // it cannot tell, so the bounds of the clamp stay in order.
    EXPECT_EQ(w->controller->runningLimit(),
              std::clamp(w->preferences.value("ThreadCount"), 1, n));
    ASSERT_NE(w->updateTimeLine, nullptr);
    EXPECT_EQ(w->updateTimeLine->state(), QTimeLine::NotRunning);
    // In milliseconds: 11 minutes a round. The loop count of 0 below makes the time line repeat
    // until it is stopped.
    EXPECT_EQ(w->updateTimeLine->duration(), 660000);
    EXPECT_EQ(w->updateTimeLine->loopCount(), 0);
    EXPECT_EQ(w->updateTimeLine->startFrame(), 0);
    EXPECT_EQ(w->updateTimeLine->endFrame(), 10);
    EXPECT_TRUE(dng_xmp_sdk::IsInitialized());
    EXPECT_EQ(w->sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
}

TEST_F(StartupTest, StartEventSchedulesTheCheckAndPostsTheInitEvent)
{
    struct Row
    {
        int frequency;
        QTimeLine::State timeLine;
    };
    // Zero and a negative frequency leave the time line stopped, a positive one starts it. Each
    // row builds a new window, since `initialized` and the time line keep their state.
    for (const Row &r : {Row{0, QTimeLine::NotRunning}, Row{-2, QTimeLine::NotRunning},
                         Row{3, QTimeLine::Running}, Row{6, QTimeLine::Running}}) {
        SCOPED_TRACE(r.frequency);
        auto w = makeWindow();
        w->preferences.insert("UpdatesCheckFrequency", r.frequency);
        OMBR_StartEvent start;
        EXPECT_EQ(start.type(), QEvent::Type(1002));
        // sendEvent delivers at once and takes no ownership, so the event may live on the stack.
        // The posted one in the next test must come from the heap, as the queue deletes it.
        EXPECT_TRUE(QCoreApplication::sendEvent(w.get(), &start));
        // The init event is posted, not run inside the start event.
        EXPECT_EQ(w->initialized, 0);
        EXPECT_EQ(w->updateTimeLine->state(), r.timeLine);
        EXPECT_TRUE(processEventsUntil([&] { return w->initialized == 1; }, 2000));
    }
}

TEST_F(StartupTest, InitEventRunsProgramInit)
{
    auto w = makeWindow();
    QCoreApplication::postEvent(w.get(), new OMBR_ProgInitEvent);
    EXPECT_EQ(OMBR_ProgInitEvent().type(), QEvent::Type(1003));
    EXPECT_TRUE(processEventsUntil([&] { return w->initialized == 1; }, 2000));
}

TEST_F(StartupTest, TextDialogsAreBuiltHiddenWithTheLicenceText)
{
    auto w = makeWindow();
    ASSERT_NE(w->debugDialog, nullptr);
    ASSERT_NE(w->eulaDialog, nullptr);
    EXPECT_EQ(w->debugDialog->windowTitle(), "Debug log");
    EXPECT_EQ(w->eulaDialog->windowTitle(), "Ombrelix End User License Agreement");
    EXPECT_EQ(w->debugDialog->parent(), w.get());
    EXPECT_FALSE(w->debugDialog->isVisible());
    EXPECT_FALSE(w->eulaDialog->isVisible());
    QFile eula(":/EULA.txt");
    ASSERT_TRUE(eula.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(eula.readAll());
    ASSERT_FALSE(text.isEmpty());
    // Opening the file with QIODevice::Text turned its line ends into plain newlines, the form
    // toPlainText gives. The text was found not empty first, so two empty texts cannot pass as
    // equal.
    EXPECT_EQ(w->eulaDialog->textView->toPlainText(), text);
}

// The start-up splash goes once the window is up; an About box opened before then is the user's
// and stays until closed.
TEST_F(StartupTest, TheStartUpSplashGoesAndAnAboutBoxOpenedBeforeThenStays)
{
    auto w = startWindow(true);
    ASSERT_TRUE(w->splash->isVisible());
    w->splashOff();
    EXPECT_FALSE(w->splash->isVisible());

    w->showAbout();
    ASSERT_TRUE(w->splash->isVisible());
    // The same call that hid the splash above must now leave it, though the About box is the same
    // `splash` widget. Only its button closes it.
    w->splashOff();
    EXPECT_TRUE(w->splash->isVisible()) << "the timer that ends the start-up splash closed the About box";
    w->splash->okButton->click();
    EXPECT_FALSE(w->splash->isVisible());
}
