#pragma once

#include "app/files/undecodable_names.h"
#include "app/update/update_outcome.h"
#include "app/update/update_schedule.h"
#include "engine/records.h"
#include "platform/desktop/desktop.h"

#include <QByteArray>
#include <QDateTime>
#include <QEvent>
#include <QMainWindow>
#include <QMap>
#include <QPalette>
#include <QRect>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>

class ElidedLabel;
class OMBR_AnalyzeWindow;
class OMBR_FilenamePart;
class OMBR_FilesList;
class OMBR_ProcessingController;
class OMBR_ScrollDialog;
class OMBR_splash;
class OMBR_updates;
class QAction;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPoint;
class QPushButton;
class QSize;
class QSpinBox;
class QTimeLine;
class QUrl;
class QVBoxLayout;

// Posted by main once the window is shown; schedules the update check.
class OMBR_StartEvent : public QEvent
{
public:
    static constexpr int Type = QEvent::User + 2;
    OMBR_StartEvent() : QEvent(QEvent::Type(Type)) {}
};

// Posted by the window while it handles the start event; runs programInit.
class OMBR_ProgInitEvent : public QEvent
{
public:
    static constexpr int Type = QEvent::User + 3;
    OMBR_ProgInitEvent() : QEvent(QEvent::Type(Type)) {}
};

// The application's main window. Its bodies are split by concern over the main_window_*.cpp
// files of this folder. Objects it owns are its Qt children unless noted.
class OMBR_MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit OMBR_MainWindow(bool showSplash = false, QWidget *parent = nullptr,
                             Qt::WindowFlags flags = Qt::WindowFlags());
    ~OMBR_MainWindow() override;

signals:
    void ev_FolderDropped(const QString &folder);
    void ev_FilesDropped(const QStringList &files);
    // A manual check's answer and how its request ended.
    void ev_fgUpdatesDownloaded(QByteArray bytes, UpdateOutcome outcome);
    void ev_DestFolderSelector();

public slots:
    void programInit();
    void splashOff();
    void selectInputFolder();
    void selectOutputFolder();
    void outputModeChanged();
    void closeProgram();
    void showAbout();
    void showEULA();
    void technicalSupportForm();
    void openWebsite();
    void showDebug();
    void showHelp();
    void startAnalyzeAndProcessAll();
    void filenameGenerationChanged();
    void analyzePhase2();
    void analyzeProgress(CR2_data_item item);
    void startAnalyze();
    void processSelected();
    void processAll();
    void processItemProgress(int code, int group, const QString &file);
    void processingPaused(int q);
    void processingResumed();
    void processingFinished();
    void processingPausePressed();
    void processingResumePressed();
    void processingWindowClosed(const QRect &r);
    void showPreferences();
    void manualUpdateCheck();
    void runBgUpdateCheck();
    void backgroundCheckUpdates();
    void processBgUpdates(QByteArray data, UpdateOutcome outcome);
    void someDownloaded(QByteArray bytes, int tag, UpdateOutcome outcome);
    void enableMirrorFolders();
    void paletteChanged(const QPalette &p);

public:
    // Output file name from the naming widgets (without a folder). usesSequence, when given,
    // receives how many of the three parts use the sequence number.
    QString makeOutputName(const QString &sourceName, int suffixStyle, int frame,
                           const QDateTime &date, int sequence, int *usesSequence = nullptr) const;

    // Input handling, also used by the application object and programInit.
    void folderDropped(const QString &folder);
    void filesDropped(const QStringList &files);

    // Input and analysis start (main_window_input.cpp).
    void updateLocationLabels();
    QStringList scanInputFiles(bool &scanCancelled);
    bool startAnalysis();
    void showWarning(const QString &title, const QString &text);
    // True, after a warning in the log, while a folder scan runs: a start, a drop or an open
    // request during the scan's event processing is refused.
    bool inputRefusedDuringScan(const char *what);

    // Window state (main_window_restore.cpp, main_window_state.cpp).
    void restoreWindowState();
    void saveWindowState();
    // Moves the window, frame included, wholly inside the available area of the screen that
    // shows most of it, and shrinks it only where it is larger than that area.
    void keepOnScreen();
    // The size that shows every control unscrolled. adjustSize() would stop at 2/3 of the
    // screen, since the scrolling content lets the window be smaller than it.
    void resizeToContent();

    // Replaces the window's style sheet with the one built for a base font size (points).
    void applyStyleSheet(int baseFontSize);

    // Top-left corner that centres a dialog of the given size over the window geometry.
    static QPoint centredTopLeft(const QRect &window, const QSize &dialog);

    // The licence agreement of the built-in resource ":/EULA.txt".
    static QString licenceText();

    // The update schedule's clock: whole UTC seconds since 1970 (replaceable by tests).
    std::function<quint32()> updateClock;

protected:
    bool event(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dropEvent(QDropEvent *e) override;

private:
    // Preferences, help and updates (main_window_preferences.cpp, main_window_help.cpp,
    // main_window_update.cpp).
    void applyDebugLogPreference(int value);
    void enableWebPageActions();
    QUrl updateRequestUrl() const;
    void recordLastUpdateCheck();
    // The notice of a newer version that a background check found, unless the (modal) analysis
    // window is open: then it waits, and no further check is sent, until that window closes.
    void showHeldUpdateNotice();

    // Construction (main_window.cpp, main_window_layout.cpp, actions.cpp, main_window_wiring.cpp).
    void handleStartEvent();
    void buildUi();
    void buildInputGroups();
    void buildOutputLocationGroup();
    void buildOutputNameGroup();
    void buildButtonRow();
    void placeContentAndButtons();
    void buildActions();
    void buildMenus();
    void connectSignals();


    // Jobs (main_window_conversion.cpp).
    void buildJobs(bool selectedOnly);
    // Back to the controls of a window with no run: Pause hidden, Convert All when rows qualify.
    void showRunEnded();
    // Runs handle later from the event loop, unless another run or analysis has begun by then.
    void deliverRunReport(const std::function<void()> &handle);
    // The end of an analysis, handled later unless another analysis has begun by then.
    void deliverAnalysisEnd();
    // Runs handle later from the event loop when *current still holds sent by then.
    void deliverReport(int sent, const int *current, const std::function<void()> &handle);
    // Hands the rows of the list just loaded to the controller, tagged with a new analysis id.
    void submitAnalysis();
    // Shows the analysis results taken in since the last time: their rows, the bar, the scroll.
    void showPendingResults();

    // While a folder scan runs, the controls that change the input or the output are disabled.
    void setInputControlsEnabled(bool enabled);


public:
    // Members, in the order of construction. Public so that the slots' owners and the tests
    // reach the widgets and the shared state.
    OMBR_splash *splash = nullptr;
    QMap<QString, int> preferences;
    QStringList inputFiles;
    QString inputFolder;
    QString outputFolder;
    int initialized = 0;

    QWidget *centralPanel = nullptr;
    QVBoxLayout *mainLayout = nullptr;
    QHBoxLayout *headerLayout = nullptr;
    QLabel *appLogoLabel = nullptr;
    QLabel *titleLabel = nullptr;
    QLabel *makerLogoLabel = nullptr;
    QLabel *makerNoticeLabel = nullptr;
    QMap<int, QGroupBox *> groupBoxes;
    QMap<int, QGridLayout *> groupLayouts;
    QHBoxLayout *buttonLayout = nullptr;
    QPushButton *analyzeButton = nullptr;
    QPushButton *analyzeConvertButton = nullptr;
    QPushButton *quitButton = nullptr;

    OMBR_ScrollDialog *debugDialog = nullptr;
    OMBR_ScrollDialog *eulaDialog = nullptr;
    OMBR_AnalyzeWindow *analyzeWindow = nullptr;
    QRect analyzeGeometry;

    // Group 0 and 1: input and processing type.
    QPushButton *selectInputButton = nullptr;
    ElidedLabel *inputLocationLabel = nullptr;
    QCheckBox *recurseCheck = nullptr;
    QComboBox *processingMethodCombo = nullptr;
    QCheckBox *skipNotOverexposedCheck = nullptr;
    QCheckBox *adjustExifCheck = nullptr;
    // Group 2: output location.
    QComboBox *destFolderTypeCombo = nullptr;
    QComboBox *overwriteCombo = nullptr;
    QPushButton *selectOutputButton = nullptr;
    ElidedLabel *outputLocationLabel = nullptr;
    QCheckBox *preserveStructureCheck = nullptr;
    // Group 3: output names.
    std::array<OMBR_FilenamePart *, 3> nameParts{{nullptr, nullptr, nullptr}};
    QLabel *frameSuffixLabel = nullptr;
    QComboBox *frameSuffixCombo = nullptr;
    QLabel *sequenceStartLabel = nullptr;
    QSpinBox *sequenceStartSpin = nullptr;
    QComboBox *extensionCombo = nullptr;
    QLabel *sampleNameLabel = nullptr;

    OMBR_FilesList *filesModel = nullptr;
    OMBR_ProcessingController *controller = nullptr;
    QMap<QString, QAction *> actions;
    QList<QMenu *> menus;
    OMBR_updates *updater = nullptr;
    QTimeLine *updateTimeLine = nullptr; // no parent; deleted by the destructor
    UpdateBackoff updateBackoff;
    // A background check's answer of a newer version, while its notice waits.
    QMap<QString, QString> heldUpdateReply;
    QMap<CR2_Processing_Stats, int> statistics;
    bool processAllAfterAnalyze = false;
    // Set while scanInputFiles runs; its progress dialog lets other events in meanwhile.
    bool scanRunning = false;
    // Set when the window closes during a scan: the scan ends as if cancelled.
    bool scanStopped = false;
    // What the last folder scan had to leave out, summed over the folders it read.
    UndecodableNames scanLeftOut;
    // Wall clock of the folder scan's dialog delay, in milliseconds since the epoch.
    std::function<qint64()> clock = &QDateTime::currentMSecsSinceEpoch;
    // Opens a web page or the manual in the desktop's program for it; false when it could not.
    std::function<bool(const QUrl &)> openWithDesktop = &openWithDesktopProgram;
    // Id carried by the jobs of the latest conversion run; reports of other runs are dropped.
    // A new analysis retires it, so a closed run's late reports do not reach the new list.
    int runId = 0;
    // The run whose jobs were handed to the controller last: its end, pause and resume reports
    // carry no id, and belong to this run when they are sent.
    int submittedRunId = 0;
    // Id carried by the items of the latest analysis; results of other analyses are dropped.
    int analysisId = 0;
    // Rows of the current analysis whose result came back.
    int analysedRows = 0;
    // What the scan of the current analysis had to leave out.
    UndecodableNames analysisLeftOut;
    // Results of the current analysis not shown yet: they are shown together a few times a
    // second, so that the table is drawn once for many of them rather than once for each.
    QList<CR2_data_item> pendingResults;
    bool pendingResultsScheduled = false;
    // The input folder of the analysis whose rows are converted: the root of mirrored output.
    QString analysisInputFolder;
};
