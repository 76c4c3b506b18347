// Every window and dialog the program shows, on the screen the test runs on (800 x 600 offscreen;
// 800 x 600, 1280 x 800 and 1920 x 1080 under Xvfb), at 8, 12 and 18 pt and after a font change,
// from stored geometries of a larger screen and at its own size.
#include "window_fixture.h"

#include "app/analysis/analyze_window.h"
#include "app/preferences/prefs_dialog.h"
#include "app/preferences/settings.h"
#include "app/update/update_dialog.h"
#include "app/update/update_notification.h"
#include "app/update/updates.h"
#include "app/widgets/content_area.h"
#include "app/widgets/message_dialog.h"
#include "app/widgets/scroll_dialog.h"
#include "app/widgets/splash.h"
#include "common/event_loop.h"
#include "common/modal.h"
#include "local_http_server.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QNetworkProxy>
#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <functional>
#include <iterator>
#include <limits>

namespace {

QRect globalRect(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

bool scrolled(const QWidget *w)
{
    for (const QWidget *p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget())
        if (qobject_cast<const QAbstractScrollArea *>(p))
            return true;
    return false;
}

// What keeps a shown window from being used on a screen of the given available area: its frame
// reaching out of it, a button outside the scrolled controls not wholly inside the window and the
// area, a vertical scroll bar where the window could be taller, and a horizontal one where the
// screen has room for the controls and the vertical bar. Empty when the window fits.
QStringList screenProblems(const QWidget *window, const QRect &area)
{
    QStringList problems;
    const QRect frame = window->frameGeometry();
    if (!area.contains(frame))
        problems << QStringLiteral("window %1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
    const QRect inWindow = globalRect(window);
    for (const QAbstractButton *b : window->findChildren<QAbstractButton *>()) {
        if (!b->isVisibleTo(window) || scrolled(b) || b->window() != window)
            continue;
        const QRect r = globalRect(b);
        if (!area.contains(r) || !inWindow.contains(r))
            problems << QStringLiteral("\"%1\" at %2,%3 %4x%5").arg(b->text()).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    for (const OMBR_ContentArea *a : window->findChildren<OMBR_ContentArea *>()) {
        // As high as the screen allows: the area but its last row of pixels (a window manager
        // maximises a window whose frame fills it).
        if (a->verticalScrollBar()->isVisible() && frame.height() < area.height() - 1)
            problems << QStringLiteral("vertical scroll bar in a window %1 px high on %2 px").arg(frame.height()).arg(area.height());
        if (!a->horizontalScrollBar()->isVisible())
            continue;
        const int bar = a->verticalScrollBar()->isVisible() ? a->verticalScrollBar()->width() : 0;
        const int needed = a->widget()->minimumSizeHint().width() + bar;
        const int room = area.width() - (frame.width() - a->width());
        if (needed <= room)
            problems << QStringLiteral("horizontal scroll bar: %1 px of controls, %2 px of room").arg(needed).arg(room);
    }
    return problems;
}

QRect availableArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Under Xvfb, a picture of the screen where the window is, in the build folder.
void saveScreenshot(const QWidget *window, const QString &name)
{
#ifdef OMBRELIX_SCREENSHOT_DIR
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    const QRect f = window->frameGeometry().intersected(QGuiApplication::primaryScreen()->geometry());
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, f.x(), f.y(), f.width(), f.height());
    const QSize s = QGuiApplication::primaryScreen()->size();
    const QString manager = qEnvironmentVariable("OMBRELIX_TEST_WINDOW_MANAGER");
    EXPECT_TRUE(shot.save(QStringLiteral(OMBRELIX_SCREENSHOT_DIR "/%1_%2x%3%4.png")
                              .arg(name)
                              .arg(s.width())
                              .arg(s.height())
                              .arg(manager.isEmpty() ? QString() : QLatin1Char('_') + manager)));
#else
    Q_UNUSED(window);
    Q_UNUSED(name);
#endif
}

// Waits until the shown window fits (the window system may place it later), then reports what
// does not.
void expectOnScreen(const QWidget *window, const QString &shot)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->windowHandle()));
    // What the window's last change set off (a layout that grows it) comes first.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const QRect area = availableArea();
    processEventsUntil([&] { return screenProblems(window, area).isEmpty(); }, 1000);
    const QStringList problems = screenProblems(window, area);
    EXPECT_TRUE(problems.isEmpty()) << window->windowTitle().toStdString() << ": " << problems.join("; ").toStdString();
    saveScreenshot(window, shot);
}

// Opens one window of the program the way the program does, checks it while it shows, closes it.
using Check = std::function<void(QWidget *)>;
struct WindowCase
{
    const char *name;
    std::function<void(OMBR_MainWindow &, const Check &)> open;
};

// Answers the next modal dialog of type T with check, then rejects it.
template <typename T>
void checkModal(const Check &check, const std::function<void()> &open)
{
    ModalAnswer<T> answer([&](T *d) {
        check(d);
        d->reject();
    });
    open();
    EXPECT_TRUE(answer.answered()) << "no " << T::staticMetaObject.className();
}

// An analysis of a card whose files are gone, as the program runs it, until its summary shows:
// every row ends as an error.
void analyseMissingCard(OMBR_MainWindow &w, int files)
{
    QStringList paths;
    for (int i = 1; i <= files; ++i)
        paths << QStringLiteral("/nonexistent/DCIM/100CANON/IMG_%1.CR2").arg(i, 4, 10, QLatin1Char('0'));
    w.inputFiles = paths;
    ASSERT_TRUE(w.startAnalysis());
    OMBR_AnalyzeWindow *a = w.analyzeWindow;
    ASSERT_TRUE(processEventsWhileMoving([&] { return !a->resultLabel->text().isEmpty(); },
                                         [&] { return qint64(w.analysedRows); }));
}

const QByteArray longVersionReply =
    "UPDATES YES URL https://example.org/dl VERSION 2.0.0-beta." + QByteArray(139, '7') + "\n";

const WindowCase windows[] = {
    {"main_window", [](OMBR_MainWindow &w, const Check &check) { check(&w); }},
    {"analysis",
     [](OMBR_MainWindow &w, const Check &check) {
         w.analyzeWindow->setPauseButton(true, true);
         w.analyzeWindow->show();
         check(w.analyzeWindow);
         w.analyzeWindow->hide();
     }},
    {"analysis_summary",
     [](OMBR_MainWindow &w, const Check &check) {
         analyseMissingCard(w, 120);
         check(w.analyzeWindow);
         w.analyzeWindow->close();
     }},
    {"analysis_result",
     // The longest result line a run can end with: every count and the time at their widest.
     [](OMBR_MainWindow &w, const Check &check) {
         analyseMissingCard(w, 120);
         const int most = std::numeric_limits<int>::max();
         w.statistics = {{CR2_StatProcessed, most}, {CR2_StatWritten, most}, {CR2_StatSkipped, most},
                         {CR2_StatErrors, most}};
         w.analyzeWindow->startTime = QDateTime::currentDateTime().addYears(-60);
         w.processingFinished();
         ASSERT_TRUE(w.analyzeWindow->resultLabel->text().contains(QString::number(most)));
         check(w.analyzeWindow);
         w.analyzeWindow->close();
     }},
    {"debug_log",
     [](OMBR_MainWindow &w, const Check &check) {
         w.showDebug();
         check(w.debugDialog);
         w.debugDialog->hide();
     }},
    {"licence",
     [](OMBR_MainWindow &w, const Check &check) {
         w.showEULA();
         check(w.eulaDialog);
         w.eulaDialog->hide();
     }},
    {"about",
     [](OMBR_MainWindow &w, const Check &check) {
         w.showAbout();
         check(w.splash);
         w.splash->hide();
     }},
    {"preferences",
     [](OMBR_MainWindow &w, const Check &check) { checkModal<OMBR_PrefsDialog>(check, [&] { w.showPreferences(); }); }},
    {"warning",
     [](OMBR_MainWindow &w, const Check &check) {
         w.inputFolder.clear();
         w.inputFiles.clear();
         checkModal<QMessageBox>(check, [&] { w.startAnalysis(); });
     }},
    {"folder_dialog",
     [](OMBR_MainWindow &w, const Check &check) { checkModal<QFileDialog>(check, [&] { w.selectInputFolder(); }); }},
    {"scan_dialog",
     [](OMBR_MainWindow &w, const Check &check) {
         OMBR_MessageDialog d(QStringLiteral("Fetching files from subfolder(s)"), QStringLiteral("Scanning folders"), &w);
         d.show();
         check(&d);
     }},
    {"update_check",
     // No update server is configured: the dialog tells so, and nothing goes out.
     [](OMBR_MainWindow &w, const Check &check) { checkModal<OMBR_UpdateDialog>(check, [&] { w.manualUpdateCheck(); }); }},
    {"update_check_late",
     // The answer, with a long version, comes while the dialog is shown; it grows to its texts.
     [](OMBR_MainWindow &w, const Check &check) {
         LocalHttpServer server;
         ASSERT_TRUE(server.listening());
         server.answer(200, longVersionReply);
         qputenv("OMBRELIX_UPDATE_SERVER", server.base().toUtf8());
         w.updater->setProxy(QNetworkProxy::NoProxy);
         checkModal<OMBR_UpdateDialog>(
             [&](QWidget *d) {
                 auto *dialog = static_cast<OMBR_UpdateDialog *>(d);
                 EXPECT_TRUE(processEventsUntil([&] { return dialog->state() == OMBR_UpdateDialog::NewVersion; }));
                 check(d);
             },
             [&] { w.manualUpdateCheck(); });
         qunsetenv("OMBRELIX_UPDATE_SERVER");
     }},
    {"update_notice",
     [](OMBR_MainWindow &w, const Check &check) {
         checkModal<OMBR_UpdateNotification>(check, [&] {
             w.processBgUpdates("UPDATES YES URL https://example.org/dl VERSION 2.0.1\n", UpdateOutcome());
         });
     }},
};

// Sets the base font size through the preferences dialog, as the user does.
void changeFont(OMBR_MainWindow &w, int points)
{
    ModalAnswer<OMBR_PrefsDialog> answer([&](OMBR_PrefsDialog *d) {
        d->fontSizeSpin->setValue(points);
        d->accept();
    });
    w.showPreferences();
    ASSERT_TRUE(answer.answered());
}

// The base font a run starts with, a change of it through the preferences, and whether the
// window geometries stored come from a larger screen.
struct Setting
{
    int stored;
    int changedTo; // 0: no change
    bool geometries;
};

const Setting settings[] = {{8, 0, false}, {8, 0, true}, {12, 0, false}, {12, 0, true},
                            {18, 0, false}, {18, 0, true}, {8, 18, false}, {8, 18, true}};

QString settingName(const Setting &s)
{
    return QStringLiteral("%1pt%2%3")
        .arg(s.stored)
        .arg(s.changedTo ? QStringLiteral("_to_%1pt").arg(s.changedTo) : QString())
        .arg(s.geometries ? QStringLiteral("_stored") : QString());
}

// Every window of the program at one setting: a case of its own.
class EveryWindowAndDialog : public WindowTest, public ::testing::WithParamInterface<int>
{
};

std::string caseName(const ::testing::TestParamInfo<int> &info)
{
    return settingName(settings[info.param]).toStdString();
}

} // namespace

TEST_P(EveryWindowAndDialog, StaysWhollyOnItsScreen)
{
    const QRect area = availableArea();
    const Setting &s = settings[GetParam()];
    {
        OMBR_Settings store;
        store.clear();
        store.setValue("StandardFontSize", s.stored);
        if (s.geometries) {
            // Saved on a screen half as large again as this one, near its lower right.
            const int x = area.left() + area.width() / 6, y = area.top() + area.height() / 3;
            const QSize large = area.size() * 3 / 2;
            store.setValue("MainWinGeometry", QRect(QPoint(x, y), large));
            store.setValue("AnalyzeGeometry", QRect(QPoint(x + 40, y + 60), area.size() + QSize(20, 100)));
            store.setValue("DebugGeometry", QRect(QPoint(area.right() - 60, area.bottom() - 60), large));
        }
    }
    // Started without arguments: with the splash, which start-up hides a moment later.
    auto w = startWindow(true);
    ASSERT_TRUE(processEventsUntil([&] { return !w->splash->isVisible(); }, 5000));
    // Under a window manager the frames checked are its own, title bar included.
    if (qEnvironmentVariableIsSet("OMBRELIX_TEST_WINDOW_MANAGER")) {
        ASSERT_TRUE(processEventsUntil([&] { return w->frameGeometry().top() < w->geometry().top(); }, 5000))
            << "the main window has no title bar";
    }
    if (s.changedTo)
        changeFont(*w, s.changedTo);
    for (const WindowCase &c : windows) {
        SCOPED_TRACE(c.name);
        c.open(*w, [&](QWidget *shown) { expectOnScreen(shown, QStringLiteral("%1_%2").arg(c.name, settingName(s))); });
    }
}

INSTANTIATE_TEST_SUITE_P(OnScreen, EveryWindowAndDialog, ::testing::Range(0, int(std::size(settings))), caseName);

// Tab and Shift+Tab through the main window's controls: the scroll area is no stop of its own,
// and every control that takes the focus is scrolled wholly into view.
TEST_F(WindowTest, TabVisitsEveryControlAndScrollsItIntoView)
{
    {
        OMBR_Settings store;
        store.clear();
        store.setValue("StandardFontSize", 18);
    }
    auto w = makeWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    QCoreApplication::sendPostedEvents();
    w->programInit();
    // Kept smaller than its controls, so they scroll.
    w->resize(w->width(), w->height() / 2);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    auto *area = w->findChild<OMBR_ContentArea *>();
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return area->verticalScrollBar()->isVisible(); }, 2000));

    for (const bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "Shift+Tab" : "Tab");
        w->quitButton->setFocus();
        ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == w->quitButton; }, 2000));
        QList<QWidget *> visited;
        for (int i = 0; i < 100 && (visited.isEmpty() || visited.last() != w->quitButton); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
            QWidget *focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            visited << focus;
            EXPECT_EQ(qobject_cast<QAbstractScrollArea *>(focus), nullptr)
                << "the scroll area took the focus after " << visited.size() - 1 << " steps";
            if (area->widget()->isAncestorOf(focus)) {
                // Wholly in view, across as far as the viewport is wide enough.
                const QRect r(focus->mapTo(area->viewport(), QPoint(0, 0)), focus->size());
                const QRect view = area->viewport()->rect();
                const bool across = r.width() > view.width() ? r.left() < view.right() && r.right() > view.left()
                                                             : r.left() >= view.left() && r.right() <= view.right();
                EXPECT_TRUE(across && r.top() >= view.top() && r.bottom() <= view.bottom())
                    << focus->metaObject()->className() << " " << focus->objectName().toStdString() << " at "
                    << r.x() << "," << r.y() << " " << r.width() << "x" << r.height() << " in a viewport "
                    << view.width() << "x" << view.height();
            }
        }
        ASSERT_EQ(visited.last(), static_cast<QWidget *>(w->quitButton));
        // Every button and the controls between them, each once.
        EXPECT_TRUE(visited.contains(static_cast<QWidget *>(w->analyzeButton)));
        EXPECT_TRUE(visited.contains(static_cast<QWidget *>(w->selectInputButton)));
        EXPECT_TRUE(visited.contains(static_cast<QWidget *>(w->extensionCombo)));
        EXPECT_EQ(visited.count(static_cast<QWidget *>(w->analyzeButton)), 1);
    }
}

// A window that is shown comes above the program's other windows: the modal analysis window,
// shown again for a new analysis, over the debug log opened since. Stacking is the X server's.
TEST_F(WindowTest, AShownWindowComesAboveTheProgramsOtherWindows)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "the stacking of windows needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    auto w = startWindow();
    OMBR_AnalyzeWindow *a = w->analyzeWindow;
    // Shown once already, for an earlier analysis.
    a->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(a));
    a->close();
    w->showDebug();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w->debugDialog));
    const QRect both = a->frameGeometry().intersected(w->debugDialog->frameGeometry());
    ASSERT_FALSE(both.isEmpty()) << "the debug log covers no part of the analysis window";
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::topLevelAt(both.center()) == w->debugDialog; }, 5000));

    a->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(a));
    EXPECT_TRUE(processEventsUntil([&] { return QApplication::topLevelAt(both.center()) == a; }, 5000))
        << "under " << (QApplication::topLevelAt(both.center()) ? QApplication::topLevelAt(both.center())->windowTitle().toStdString() : "nothing");
    a->close();
}
