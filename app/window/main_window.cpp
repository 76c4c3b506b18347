/*
 * Builds the main window and carries its start-up and teardown. The constructor loads the
 * preferences early, because the font size, log level and thread count come from them, then makes
 * the dialogs, widgets, actions and controller before it connects their signals. Start-up goes on
 * in two posted events: the first arranges the update checks and posts the second, which runs
 * programInit.
 */
#include "app/window/main_window.h"

#include "app/analysis/analyze_window.h"
#include "app/files/files_list.h"
#include "app/log/debug_log.h"
#include "app/preferences/preferences.h"
#include "app/preferences/settings.h"
#include "app/update/update_schedule.h"
#include "app/update/updates.h"
#include "app/widgets/content_area.h"
#include "app/widgets/screen_keeper.h"
#include "app/widgets/scroll_dialog.h"
#include "app/widgets/splash.h"
#include "app/window/style_sheet.h"
#include "engine/processing_controller.h"
#include "platform/dng/dng_xmp_sdk.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QEasingCurve>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTextEdit>
#include <QTextStream>
#include <QThread>
#include <QTimeLine>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

OMBR_MainWindow::OMBR_MainWindow(bool showSplash, QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
{
    splash = new OMBR_splash(12, this);
    qApp->installEventFilter(new OMBR_ScreenKeeper(this));

    preferences = defaultPreferences();
    // Has no parent, so the destructor deletes it; it must exist before the paletteChanged call
    // below, which dereferences it.
    filesModel = new OMBR_FilesList();
    updater = new OMBR_updates(this);
    updateClock = currentUtcSeconds;
    {
        OMBR_Settings store;
        loadPreferences(preferences, store);
    }
    // A missing key reads as 0, so an unset size and one below 6 are both replaced by a size
    // derived from the screen's usable height.
    if (preferences.value(QStringLiteral("StandardFontSize")) < 6) {
        const QScreen *screen = QGuiApplication::primaryScreen();
        const int available = screen ? screen->availableGeometry().height() : 0;
        preferences.insert(QStringLiteral("StandardFontSize"), automaticBaseFontSize(available));
    }
    // A stored 6 passes the test above and is raised to 7 for the style sheet only; the preference
    // keeps 6.
    applyStyleSheet(std::max(7, preferences.value(QStringLiteral("StandardFontSize"))));
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    paletteChanged(palette());
    if (showSplash)
        splash->show();

    installDebugLog();
    debugDialog = new OMBR_ScrollDialog(QStringLiteral("Debug log"), true, this);
    eulaDialog = new OMBR_ScrollDialog(QStringLiteral("Ombrelix End User License Agreement"), false, this);
    eulaDialog->textView->setPlainText(licenceText());
    analyzeWindow = new OMBR_AnalyzeWindow(this);
    analyzeWindow->setFilesModel(filesModel);
    setDebugLogWindow(debugDialog);
    setDebugLogLevel(preferences.value(QStringLiteral("DebugLog")));

    setWindowTitle(QStringLiteral("Ombrelix"));
    setAcceptDrops(true);
    centralPanel = new QWidget;
    buildUi();
    placeContentAndButtons();
    buildActions();
    buildMenus();
    actions.value(QStringLiteral("DebugLog"))
        ->setVisible(preferences.value(QStringLiteral("DebugLog")) != 0);
    enableWebPageActions();

    controller = new OMBR_ProcessingController(QThread::idealThreadCount(), this);
    controller->setRuningThreads(preferences.value(QStringLiteral("ThreadCount")));
    connectSignals();
    filenameGenerationChanged();
    resizeToContent();

    // With 660000 ms over 10 linear steps the frame changes about every 66 seconds, and a loop
    // count of 0 repeats that without end.
    updateTimeLine = new QTimeLine(660000);
    updateTimeLine->setLoopCount(0);
    updateTimeLine->setFrameRange(0, 10);
    updateTimeLine->setEasingCurve(QEasingCurve::Linear);

    dng_xmp_sdk::InitializeSDK();
}

void OMBR_MainWindow::placeContentAndButtons()
{
    // The controls scroll where the window is kept smaller than they are (a small screen, a
    // large font); the button row stays in view below them.
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    const QMargins m = mainLayout->contentsMargins();
    layout->setContentsMargins(0, 0, 0, m.bottom());
    layout->setSpacing(0);
    mainLayout->removeItem(buttonLayout);
    // The old margins are divided: left, top and right stay with the scrolled controls, the bottom
    // one goes below the button row, and the panel's spacing becomes the gap above it.
    mainLayout->setContentsMargins(m.left(), m.top(), m.right(), 0);
    buttonLayout->setContentsMargins(m.left(), mainLayout->spacing(), m.right(), 0);
    layout->addWidget(new OMBR_ContentArea(centralPanel), 1);
    layout->addLayout(buttonLayout);
    setCentralWidget(central);
}

void OMBR_MainWindow::resizeToContent()
{
    // Polishing applies the style sheet's fonts before sizes are measured. Layouts cache their
    // size hints, so both are invalidated, the inner one first because the window's hint builds on
    // it.
    ensurePolished();
    mainLayout->invalidate();
    mainLayout->activate();
    if (QLayout *l = layout()) {
        l->invalidate();
        l->activate();
    }
    resize(sizeHint());
}

OMBR_MainWindow::~OMBR_MainWindow()
{
    // Before the debug-log window and the log's buffer go.
    shutDownDebugLog();
    delete updateTimeLine;
    delete filesModel;
}

bool OMBR_MainWindow::event(QEvent *e)
{
    if (e->type() == QEvent::Type(OMBR_StartEvent::Type)) {
        handleStartEvent();
        return true;
    }
    if (e->type() == QEvent::Type(OMBR_ProgInitEvent::Type)) {
        programInit();
        return true;
    }
    return QMainWindow::event(e);
}

void OMBR_MainWindow::handleStartEvent()
{
    // Zero or less gives a single call, 15 seconds from now; a positive frequency has
    // runBgUpdateCheck called at each frame change instead.
    if (preferences.value(QStringLiteral("UpdatesCheckFrequency")) <= 0) {
        QTimer::singleShot(15000, this, SLOT(backgroundCheckUpdates()));
    } else {
        connect(updateTimeLine, SIGNAL(frameChanged(int)), this, SLOT(runBgUpdateCheck()));
        updateTimeLine->start();
    }
    // The splash came before the window, which a window manager puts on top of it as it maps.
    if (splash->isVisible())
        splash->raise();
    // Posted rather than called, so that programInit runs only after this handler has returned.
    QCoreApplication::postEvent(this, new OMBR_ProgInitEvent, Qt::NormalEventPriority);
}

// The start-up splash goes; an About box opened meanwhile (the splash made modal) stays.
void OMBR_MainWindow::splashOff()
{
    if (!splash->isModal())
        splash->hide();
}

void OMBR_MainWindow::closeProgram()
{
    close();
}

void OMBR_MainWindow::paletteChanged(const QPalette &p)
{
    filesModel->setViewPalette(p);
}
