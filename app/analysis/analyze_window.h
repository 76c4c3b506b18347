#pragma once

#include "app/analysis/widest_texts.h"
#include "app/analysis/window_fit.h"
#include "app/files/undecodable_names.h"
#include "app/widgets/user_size.h"
#include "app/widgets/wrapping_label.h"
#include "engine/records.h"

#include <QDateTime>
#include <QDialog>
#include <QFont>
#include <QHash>
#include <QMap>
#include <QRect>
#include <QStyleOptionViewItem>
#include <QVector>

class OMBR_FileFilter;
class OMBR_FilesList;
class OMBR_Header;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;
class QTimer;
class QVBoxLayout;

// The modal window of an analysis: the file list through its filter, the metadata progress,
// the result line and the run controls (Pause/Resume, Convert All, Convert Selected, Close).
class OMBR_AnalyzeWindow : public QDialog
{
    Q_OBJECT

public:
    explicit OMBR_AnalyzeWindow(QWidget *parent = nullptr);
    ~OMBR_AnalyzeWindow() override;

    // Shows the model through the window's filter and follows its tick signals.
    void setFilesModel(OMBR_FilesList *model);
    void setConvertEnabled(bool enabled);
    void setPauseButton(bool visible, bool pause);

    // Where the window starts when shown next; a null rectangle leaves it where it is. From
    // there it grows with its table as far as its screen allows, unless the user resized it.
    void setGivenGeometry(const QRect &geometry);
    // Sizes the tick column and the rows for the base font size; at each analysis start.
    void setupTable(int pointSize);
    // Every column but the tick column is as wide as the widest text of all the model's rows,
    // kept as rows change; this sizes the columns to it again (after a change of the font or
    // of the status column's size hint).
    void fitColumns();
    // The size hint of a "Processing status" cell whose whole text is the given one, in the font
    // and the cell layout the table draws with.
    QSize statusCellSize(const QString &text) const;
    // Scrolls to a model row when it lies beyond the furthest row reached so far.
    void ensureRowVisible(int sourceRow);
    void setAnalyzeProgress(int value, int maximum);
    // Ends the analysis: the summary line, with what the folder scan had to leave out.
    void showAnalysisSummary(int files, int dualPixelFiles, const UndecodableNames &leftOut = UndecodableNames());
    void markStartTime();
    // Applies a stored filter choice; a value outside 0 to 2 counts as 0.
    void restoreFilterMode(int stored);

    bool wasShown = false;
    QTableView *tableView = nullptr;
    OMBR_FileFilter *filterProxy = nullptr;
    OMBR_Header *tableHeader = nullptr;
    QVBoxLayout *mainLayout = nullptr;
    QHBoxLayout *buttonRow = nullptr;
    QHBoxLayout *progressRow = nullptr;
    QHBoxLayout *filterRow = nullptr;
    QHBoxLayout *resultRow = nullptr;
    QPushButton *closeButton = nullptr;
    QPushButton *convertSelectedButton = nullptr;
    QPushButton *convertAllButton = nullptr;
    QPushButton *pauseButton = nullptr;
    QComboBox *filterCombo = nullptr;
    QProgressBar *progressBar = nullptr;
    QLabel *progressLabel = nullptr;
    OMBR_WrappingLabel *resultLabel = nullptr;
    qint32 lastScrolledRow = 0;
    QDateTime startTime;

signals:
    void processAllPressed();
    void processSelectedPressed();
    void signalPause();
    void signalResume();
    void signalClosed(const QRect &);

public slots:
    void clearResult();
    void setResultMessage(const QMap<CR2_Processing_Stats, int> &cs);
    void runProcessAll();
    void runProcessSelected();
    void pauseResumePressed();
    void filterModeChanged();
    void selectAllClicked(bool select);
    void groupSelectionChanged(int, bool);
    void deselectAllCalled();

    // Escape and every other rejection go through the close handling.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    // The sizes the window system reports for the native window, also those it gives as asked.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    OMBR_FilesList *filesModel() const;
    void startRun();
    void setFilterMode(int mode);
    qint64 elapsedMsecs() const;
    void showResultLine(const QString &text);
    // The width the result line wraps at in a window of that width: the screen's room, or the
    // window's where the user resized it.
    int resultWrapWidth(int windowWidth) const;
    // A cell's style option as the table gives it, before the cell's own data.
    QStyleOptionViewItem cellOption() const;

    // The column widths follow the model's rows: all of them after a reset, measured a slice
    // at a time between events, then each row as it changes.
    void measureAllRows();
    void measureNextRows(bool allColumns);
    // Rows first to last changed: measured now, or a slice at a time when they are many.
    void measureRows(int first, int last);
    // Measures the texts of rows first to last; marks the columns whose widest text changed.
    void measureCells(int first, int last, QVector<bool> &changed);
    double textWidth(const QString &text);
    void applyColumnWidths(const QVector<bool> &columns);
    void applyAllColumnWidths();
    // Grows the window, within its screen, to its table's width and to the height of all its
    // rows and the rest of its contents, unless the user resized it.
    // refit: how many times in a row it fits the window again after its own resize.
    void fitToContents(int refit = 0);
    bool refitQueued = false;
    // A fit due again once the window is first exposed, in the frame it has then.
    bool fitWhenExposed = false;

    bool closing = false;
    // Set by the first resize of the user's (see SizeRequests). Kept for the rest of the run.
    bool userResized = false;
    SizeRequests resizes;
    QObject *watchedWindow = nullptr;
    WidestTexts widest;
    int measuredRows = 0;
    QTimer *measureTimer = nullptr;
    QVector<QMetaObject::Connection> modelConnections;
    // Text widths measured so far, in the font they were measured in.
    QHash<QString, double> textWidths;
    QFont textWidthFont;
};
