#include "app/analysis/analyze_window.h"

#include "app/analysis/window_fit.h"
#include "app/files/file_filter.h"
#include "app/files/files_list.h"
#include "app/files/header.h"
#include "app/widgets/fitted_combo_box.h"
#include "app/widgets/fitted_progress_bar.h"
#include "app/widgets/screen_area.h"
#include "app/widgets/window_report.h"
#include "app/window/run_texts.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDebug>
#include <QElapsedTimer>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cstdlib>

OMBR_AnalyzeWindow::OMBR_AnalyzeWindow(QWidget *parent) : QDialog(parent)
{
    setModal(true);
    mainLayout = new QVBoxLayout(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    filterRow = new QHBoxLayout();
    auto *filterLabel = new QLabel(QStringLiteral("Filter:"), this);
    filterRow->addWidget(filterLabel, 0, Qt::AlignRight);
    filterLabel->setProperty("smallfont", true);
    filterCombo = new OMBR_FittedComboBox(this);
    filterRow->addWidget(filterCombo, 0, Qt::AlignLeft);
    filterCombo->addItems({QStringLiteral("All files"), QStringLiteral("Canon CR2/CR3 files (+unanalyzed)"),
                           QStringLiteral("DualPixel RAW files (+unanalyzed)")});
    filterCombo->setProperty("smallfont", true);
    mainLayout->addLayout(filterRow, 0);
    connect(filterCombo, SIGNAL(currentIndexChanged(int)), this, SLOT(filterModeChanged()));

    tableView = new QTableView(this);
    mainLayout->addWidget(tableView, 0, Qt::AlignCenter | Qt::AlignTop);
    tableHeader = new OMBR_Header(Qt::Horizontal, tableView);
    tableView->setHorizontalHeader(tableHeader);
    tableView->setTextElideMode(Qt::ElideMiddle);
    connect(tableHeader, &OMBR_Header::ev_StateChanged, this, &OMBR_AnalyzeWindow::selectAllClicked);
    filterProxy = new OMBR_FileFilter(this);
    tableView->setAlternatingRowColors(true);
    tableView->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab moves on to the window's other controls; the arrows move within the table.
    tableView->setTabKeyNavigation(false);
    measureTimer = new QTimer(this);
    measureTimer->setSingleShot(true);
    measureTimer->setInterval(0);
    connect(measureTimer, &QTimer::timeout, this, [this] { measureNextRows(false); });

    progressRow = new QHBoxLayout();
    progressRow->setAlignment(Qt::AlignCenter);
    progressRow->addStretch(5);
    progressLabel = new QLabel(QStringLiteral("Reading metadata:"), this);
    progressRow->addWidget(progressLabel, 2);
    progressLabel->hide();
    progressBar = new OMBR_FittedProgressBar(this);
    progressRow->addWidget(progressBar, 132);
    progressBar->setFormat(QStringLiteral("Reading metadata: %p%"));
    progressBar->hide();
    progressBar->setOrientation(Qt::Horizontal);
    progressRow->addStretch(5);
    mainLayout->addLayout(progressRow, 0);

    resultRow = new QHBoxLayout();
    resultRow->setAlignment(Qt::AlignCenter);
    resultRow->addStretch(10);
    resultLabel = new OMBR_WrappingLabel(QString(), this);
    resultRow->addWidget(resultLabel, 0);
    resultRow->addStretch(10);
    mainLayout->addLayout(resultRow, 0);
    mainLayout->addStretch(5);

    buttonRow = new QHBoxLayout();
    buttonRow->addStretch(5);
    pauseButton = new QPushButton(QStringLiteral("Pause"), this);
    buttonRow->addWidget(pauseButton, 0, Qt::AlignCenter);
    pauseButton->hide();
    convertAllButton = new QPushButton(QStringLiteral("Convert All"), this);
    buttonRow->addWidget(convertAllButton, 0, Qt::AlignCenter);
    convertSelectedButton = new QPushButton(QStringLiteral("Convert Selected"), this);
    buttonRow->addWidget(convertSelectedButton, 0, Qt::AlignCenter);
    convertSelectedButton->setEnabled(false);
    convertAllButton->setEnabled(false);
    buttonRow->addStretch(5);
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    buttonRow->addWidget(closeButton, 0, Qt::AlignCenter);

    connect(closeButton, &QAbstractButton::clicked, this, &QWidget::close);
    connect(convertAllButton, &QAbstractButton::clicked, this, &OMBR_AnalyzeWindow::runProcessAll);
    connect(convertSelectedButton, &QAbstractButton::clicked, this, &OMBR_AnalyzeWindow::runProcessSelected);
    connect(pauseButton, &QAbstractButton::clicked, this, &OMBR_AnalyzeWindow::pauseResumePressed);
    mainLayout->addLayout(buttonRow, 0);
}

OMBR_AnalyzeWindow::~OMBR_AnalyzeWindow() = default;

OMBR_FilesList *OMBR_AnalyzeWindow::filesModel() const
{
    return qobject_cast<OMBR_FilesList *>(filterProxy->sourceModel());
}

void OMBR_AnalyzeWindow::setFilesModel(OMBR_FilesList *model)
{
    if (OMBR_FilesList *old = filesModel()) {
        disconnect(old, &OMBR_FilesList::ev_groupCheckChanged, this, &OMBR_AnalyzeWindow::groupSelectionChanged);
        disconnect(old, &OMBR_FilesList::ev_allGroupCheckChanged, this, &OMBR_AnalyzeWindow::deselectAllCalled);
    }
    for (const QMetaObject::Connection &c : modelConnections)
        disconnect(c);
    modelConnections.clear();
    filterProxy->setSourceModel(model);
    filterProxy->setDynamicSortFilter(true);
    tableView->setModel(filterProxy);
    // After the header's own: a change of the filter or of the shown columns may reset sections.
    connect(filterProxy, &QAbstractItemModel::layoutChanged, this, &OMBR_AnalyzeWindow::applyAllColumnWidths,
            Qt::UniqueConnection);
    if (model) {
        connect(model, &OMBR_FilesList::ev_groupCheckChanged, this, &OMBR_AnalyzeWindow::groupSelectionChanged);
        connect(model, &OMBR_FilesList::ev_allGroupCheckChanged, this, &OMBR_AnalyzeWindow::deselectAllCalled);
        const auto all = [this] { measureAllRows(); };
        modelConnections << connect(model, &QAbstractItemModel::modelReset, this, all)
                         << connect(model, &QAbstractItemModel::rowsInserted, this, all)
                         << connect(model, &QAbstractItemModel::rowsRemoved, this, all)
                         << connect(model, &QAbstractItemModel::layoutChanged, this, all)
                         << connect(model, &QAbstractItemModel::dataChanged, this,
                                    [this](const QModelIndex &from, const QModelIndex &to,
                                           const QVector<int> &roles) {
                                        // Only the texts size the columns: ticks and colours do not.
                                        if (roles.isEmpty() || roles.contains(Qt::DisplayRole))
                                            measureRows(from.row(), to.row());
                                    });
    }
    measureAllRows();
}

void OMBR_AnalyzeWindow::setConvertEnabled(bool enabled)
{
    convertAllButton->setEnabled(enabled);
    if (!enabled) {
        convertSelectedButton->setEnabled(false);
        return;
    }
    if (OMBR_FilesList *model = filesModel())
        convertSelectedButton->setEnabled(!model->checkedGroups.isEmpty());
}

void OMBR_AnalyzeWindow::setPauseButton(bool visible, bool pause)
{
    pauseButton->setVisible(visible);
    pauseButton->setEnabled(true);
    pauseButton->setText(pause ? QStringLiteral("Pause") : QStringLiteral("Resume"));
}

void OMBR_AnalyzeWindow::clearResult()
{
    resultLabel->setText(QString());
    update();
}

void OMBR_AnalyzeWindow::startRun()
{
    setConvertEnabled(false);
    setPauseButton(true, true);
    clearResult();
    lastScrolledRow = 0;
}

void OMBR_AnalyzeWindow::runProcessAll()
{
    startRun();
    emit processAllPressed();
}

void OMBR_AnalyzeWindow::runProcessSelected()
{
    startRun();
    emit processSelectedPressed();
}

void OMBR_AnalyzeWindow::pauseResumePressed()
{
    const QString text = pauseButton->text();
    if (text == QLatin1String("Pause")) {
        pauseButton->setText(QStringLiteral("Pausing"));
        pauseButton->setEnabled(false);
        emit signalPause();
    } else if (text == QLatin1String("Resume")) {
        pauseButton->setText(QStringLiteral("Resuming"));
        pauseButton->setEnabled(false);
        emit signalResume();
    }
}

void OMBR_AnalyzeWindow::setFilterMode(int mode)
{
    if (mode == filterProxy->filterMode)
        return;
    filterProxy->filterMode = mode;
    filterProxy->invalidate();
}

void OMBR_AnalyzeWindow::filterModeChanged()
{
    setFilterMode(filterCombo->currentIndex());
}

void OMBR_AnalyzeWindow::restoreFilterMode(int stored)
{
    const int mode = stored >= 0 && stored < filterCombo->count() ? stored : 0;
    {
        const QSignalBlocker blocker(filterCombo);
        filterCombo->setCurrentIndex(mode);
    }
    setFilterMode(mode);
}

void OMBR_AnalyzeWindow::selectAllClicked(bool select)
{
    if (OMBR_FilesList *model = filesModel())
        model->selectDeselectAll(select);
    convertSelectedButton->setEnabled(select && convertAllButton->isEnabled());
}

void OMBR_AnalyzeWindow::groupSelectionChanged(int, bool)
{
    OMBR_FilesList *model = filesModel();
    if (!model)
        return;
    // Like "Convert All", "Convert Selected" waits until no run goes on.
    convertSelectedButton->setEnabled(!model->checkedGroups.isEmpty() && convertAllButton->isEnabled());
    const int eligible = model->selectableGroups.size();
    if (eligible == 0)
        return;
    const bool all = model->checkedGroups.size() == eligible;
    if (all != tableHeader->allChecked) {
        tableHeader->allChecked = all;
        tableHeader->update();
    }
}

void OMBR_AnalyzeWindow::deselectAllCalled()
{
    convertSelectedButton->setEnabled(false);
}

void OMBR_AnalyzeWindow::reject()
{
    if (closing)
        QDialog::reject();
    else
        close();
}

void OMBR_AnalyzeWindow::closeEvent(QCloseEvent *event)
{
    emit signalClosed(geometry());
    closing = true;
    QDialog::closeEvent(event);
    closing = false;
}

void OMBR_AnalyzeWindow::showEvent(QShowEvent *event)
{
    wasShown = true;
    QDialog::showEvent(event);
    if (QWindow *native = windowHandle(); native && native != watchedWindow) {
        native->installEventFilter(this);
        watchedWindow = native;
    }
    resizes.shown(size());
    fitToContents();
}

void OMBR_AnalyzeWindow::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    if (!event->spontaneous() && isVisible())
        resizes.asked(event->size());
}

void OMBR_AnalyzeWindow::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    if (sizedByWindowManager(static_cast<QWindowStateChangeEvent *>(event)->oldState() | windowState()))
        resizes.managedStateChanged();
}

bool OMBR_AnalyzeWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == watchedWindow && event->type() == QEvent::Expose && fitWhenExposed &&
        static_cast<QWindow *>(watched)->isExposed()) {
        fitWhenExposed = false;
        fitToContents();
    }
    if (watched == watchedWindow && event->type() == QEvent::Resize && event->spontaneous() && isVisible()) {
        const auto *native = static_cast<QWindow *>(watched);
        // The window's own state is told later than the native window's, and either may come
        // after the size.
        const bool managed = sizedByWindowManager(windowState() | native->windowStates());
        const QSize reported = static_cast<QResizeEvent *>(event)->size();
        const SizeCause cause =
            resizes.judge({reported, native->isExposed(), managed, largestClientSize(this)});
        qDebug().nospace() << "Analysis window: " << reported.width() << "x" << reported.height() << " reported, "
                           << sizeCauseName(cause);
        if (cause == SizeCause::Users) {
            userResized = true;
            // The result line wraps at the user's width from now on: it no longer holds the
            // window wider.
            resultLabel->setWrapWidth(resultWrapWidth(reported.width()));
        }
    }
    return QDialog::eventFilter(watched, event);
}

void OMBR_AnalyzeWindow::setGivenGeometry(const QRect &geometry)
{
    if (!geometry.isNull())
        setGeometry(geometry);
}

void OMBR_AnalyzeWindow::setupTable(int pointSize)
{
    const QFont font(QStringLiteral("Tahoma"), pointSize, -1, false);
    const QFontMetrics metrics(font);
    tableView->scrollTo(filterProxy->index(0, 0, QModelIndex()), QAbstractItemView::EnsureVisible);
    if (tableHeader->allChecked) {
        tableHeader->allChecked = false;
        tableHeader->update();
    }
    // No section sizes itself to its contents: such a header measures its column again at each
    // scroll, and the table scrolls for each result. fitColumns measures them instead.
    QHeaderView *horizontal = tableView->horizontalHeader();
    horizontal->setSectionResizeMode(QHeaderView::Fixed);
    const QString sample = pointSize > 12 ? QStringLiteral("III") : QStringLiteral("WWI");
    horizontal->setDefaultSectionSize(metrics.horizontalAdvance(sample));
    QHeaderView *vertical = tableView->verticalHeader();
    vertical->setVisible(false);
    vertical->setSectionResizeMode(QHeaderView::Fixed);
    vertical->setDefaultSectionSize(metrics.height() * 6 / 5 + 2);
    // The bar of an analysis closed while it ran is still shown: the next one sets its own range.
    progressBar->setValue(0);
    progressBar->hide();
    // The rows were measured when the list was loaded: only the sections follow the font size.
    fitColumns();
}

void OMBR_AnalyzeWindow::fitColumns()
{
    tableView->ensurePolished();
    const OMBR_FilesList *model = filesModel();
    if (tableView->font() != textWidthFont || (model && widest.rows() != model->rowCount()))
        measureAllRows();
    else
        applyAllColumnWidths();
}

namespace {

// The longest a slice of the measuring after a reset keeps the event loop waiting.
constexpr qint64 MeasureSliceMs = 20;
constexpr int MeasureStep = 256;

} // namespace

void OMBR_AnalyzeWindow::measureAllRows()
{
    measureTimer->stop();
    tableView->ensurePolished();
    // Only the texts of these rows are kept, in the font the table draws them with now.
    textWidths.clear();
    textWidthFont = tableView->font();
    const OMBR_FilesList *model = filesModel();
    widest.reset(model ? model->rowCount() : 0, model ? model->columnCount() : 0);
    measuredRows = 0;
    measureNextRows(true);
}

void OMBR_AnalyzeWindow::measureNextRows(bool allColumns)
{
    const QAbstractItemModel *model = filterProxy->sourceModel();
    QVector<bool> changed(model ? model->columnCount() : 0, allColumns);
    QElapsedTimer slice;
    slice.start();
    while (measuredRows < widest.rows()) {
        const int last = std::min(widest.rows(), measuredRows + MeasureStep) - 1;
        measureCells(measuredRows, last, changed);
        measuredRows = last + 1;
        if (slice.elapsed() >= MeasureSliceMs)
            break;
    }
    applyColumnWidths(changed);
    if (measuredRows < widest.rows())
        measureTimer->start();
}

void OMBR_AnalyzeWindow::measureRows(int first, int last)
{
    const OMBR_FilesList *model = filesModel();
    if (!model)
        return;
    tableView->ensurePolished();
    if (tableView->font() != textWidthFont || widest.rows() != model->rowCount()) {
        measureAllRows();
        return;
    }
    if (last - first >= MeasureStep) {
        // More rows than a step: measured again a slice at a time between events.
        measuredRows = std::min(measuredRows, std::max(first, 0));
        measureTimer->start();
        return;
    }
    QVector<bool> changed(model->columnCount(), false);
    measureCells(first, last, changed);
    applyColumnWidths(changed);
}

void OMBR_AnalyzeWindow::measureCells(int first, int last, QVector<bool> &changed)
{
    const OMBR_FilesList *model = filesModel();
    if (!model)
        return;
    first = std::max(first, 0);
    last = std::min(last, widest.rows() - 1);
    const int columns = std::min(model->columnCount(), int(changed.size()));
    for (int row = first; row <= last; ++row) {
        // The tick column holds no text.
        for (int column = 1; column < columns; ++column) {
            const QVariant text = model->data(model->index(row, column), Qt::DisplayRole);
            if (widest.set(row, column, text.isValid() ? textWidth(text.toString()) : -1))
                changed[column] = true;
        }
    }
}

double OMBR_AnalyzeWindow::textWidth(const QString &text)
{
    const auto it = textWidths.constFind(text);
    if (it != textWidths.constEnd())
        return it.value();
    const double width = QFontMetricsF(textWidthFont).horizontalAdvance(text);
    textWidths.insert(text, width);
    return width;
}

void OMBR_AnalyzeWindow::applyAllColumnWidths()
{
    const QAbstractItemModel *model = filterProxy->sourceModel();
    applyColumnWidths(QVector<bool>(model ? model->columnCount() : 0, true));
}

void OMBR_AnalyzeWindow::applyColumnWidths(const QVector<bool> &columns)
{
    const OMBR_FilesList *model = filesModel();
    if (!model || !columns.contains(true))
        return;
    // The widest text of a column is found with the font metrics; only its cell is measured as
    // the table measures a cell.
    QHeaderView *header = tableView->horizontalHeader();
    const QStyleOptionViewItem option = cellOption();
    for (int column = 1; column < columns.size(); ++column) {
        const int shown = columns.at(column) ? filterProxy->columnFromSource(column) : -1;
        if (shown < 0)
            continue;
        QAbstractItemDelegate *delegate = tableView->itemDelegateForColumn(shown);
        if (!delegate)
            delegate = tableView->itemDelegate();
        int content = 0;
        const int row = widest.widestRow(column);
        if (row >= 0 && row < model->rowCount()) {
            content = delegate->sizeHint(option, model->index(row, column)).width();
            if (tableView->showGrid())
                ++content;
        }
        header->resizeSection(shown, std::max(content, header->sectionSizeHint(shown)));
    }
    fitToContents();
}

namespace {

constexpr int MostRefits = 3;

} // namespace

void OMBR_AnalyzeWindow::fitToContents(int refit)
{
    // A maximised window is the window manager's to size. Until the window system shows the
    // window its frame is the one the window manager tells it will give, else guessed as its
    // parent's: it is fitted in that before the window manager maps it, and again once exposed,
    // in the frame it has.
    if (!isVisible() || sizedByWindowManager(windowState()))
        return;
    if (!windowHandle() || !windowHandle()->isExposed())
        fitWhenExposed = true;
    // The table asks for all its columns and rows: the window grows for them as far as its
    // screen allows, from whatever height it started at.
    const QSize table = tableView->sizeHint();
    const QHeaderView *rows = tableView->verticalHeader();
    // The layout asks the table again: its sections and rows change without telling the layout.
    tableView->updateGeometry();
    const QMargins margins = mainLayout->contentsMargins();
    // The height the layout asks for its rows as each of them asks: the window's own size hint
    // adds what the wrapping result line takes at the width it had last, which is none until the
    // layout has placed a line just written (then as tall as a word a line).
    const QMargins own = contentsMargins();
    const QSize all(table.width() + margins.left() + margins.right(),
                    mainLayout->sizeHint().height() + own.top() + own.bottom());
    // A list not loaded yet gives no bound to the height it starts with.
    const QSize bound = rows->count() > 0 ? all : QSize();
    const QSize fitted = fittedWindowSize({size(), all, largestClientSize(this), userResized, bound});
    // The screen keeper moves it back onto its screen where it lay wholly on it.
    if (fitted == size())
        return;
    resize(fitted);
    // What the table asks for follows its scroll bars, which follow the new size: once they have,
    // the window is fitted again, a few times at most.
    if (refit < MostRefits && !refitQueued) {
        refitQueued = true;
        QTimer::singleShot(0, this, [this, refit] {
            refitQueued = false;
            fitToContents(refit + 1);
        });
    }
}

QStyleOptionViewItem OMBR_AnalyzeWindow::cellOption() const
{
    tableView->ensurePolished();
    QStyleOptionViewItem option;
    option.initFrom(tableView);
    option.widget = tableView;
    option.font = tableView->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.textElideMode = tableView->textElideMode();
    return option;
}

QSize OMBR_AnalyzeWindow::statusCellSize(const QString &text) const
{
    // The width the style gives a cell of that text, as it does for a column sized to its
    // contents: the text, the style's text margins and the style sheet's item margin.
    QStyleOptionViewItem option = cellOption();
    option.features = QStyleOptionViewItem::HasDisplay;
    option.text = text;
    option.displayAlignment = Qt::AlignCenter;
    const QSize cell = tableView->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), tableView);
    return QSize(cell.width(), option.fontMetrics.height() * 8 / 5);
}

void OMBR_AnalyzeWindow::ensureRowVisible(int sourceRow)
{
    QAbstractItemModel *source = filterProxy->sourceModel();
    if (!source || !filterProxy->filterAcceptsRow(sourceRow, QModelIndex()))
        return;
    const QModelIndex sourceIndex = source->index(sourceRow, 0, QModelIndex());
    if (!sourceIndex.isValid())
        return;
    const QModelIndex mapped = filterProxy->mapFromSource(sourceIndex);
    if (mapped.isValid() && mapped.row() > lastScrolledRow) {
        tableView->scrollTo(mapped, QAbstractItemView::EnsureVisible);
        lastScrolledRow = mapped.row();
    }
}

void OMBR_AnalyzeWindow::setAnalyzeProgress(int value, int maximum)
{
    if (!progressBar->isVisible()) {
        progressBar->setMaximum(maximum);
        progressBar->show();
        // Half the window, yet room for its whole text.
        progressBar->setMaximumWidth(std::max(width() / 2, progressBar->minimumSizeHint().width()));
        fitToContents();
    }
    if (progressBar->value() < value)
        progressBar->setValue(value);
}

void OMBR_AnalyzeWindow::showAnalysisSummary(int files, int dualPixelFiles, const UndecodableNames &leftOut)
{
    progressBar->setValue(0);
    progressBar->hide();
    progressLabel->hide();
    if (files < 1) {
        resultLabel->hide();
        return;
    }
    showResultLine(analysisSummaryText(files, dualPixelFiles, elapsedMsecs(), leftOut));
}

void OMBR_AnalyzeWindow::markStartTime()
{
    startTime = QDateTime::currentDateTime();
}

qint64 OMBR_AnalyzeWindow::elapsedMsecs() const
{
    return startTime.msecsTo(QDateTime::currentDateTime());
}

void OMBR_AnalyzeWindow::setResultMessage(const QMap<CR2_Processing_Stats, int> &cs)
{
    showResultLine(conversionResultText(cs, elapsedMsecs()));
    update();
}

int OMBR_AnalyzeWindow::resultWrapWidth(int windowWidth) const
{
    // Whole where the window's screen has room for it; else wrapped between words at that room,
    // so that the line never widens the window past its screen, nor past the user's width.
    int width = largestClientSize(this).width();
    if (userResized)
        width = std::min(width, windowWidth);
    const QMargins margins = mainLayout->contentsMargins();
    return width - margins.left() - margins.right();
}

void OMBR_AnalyzeWindow::showResultLine(const QString &text)
{
    resultLabel->setWrapWidth(resultWrapWidth(width()));
    resultLabel->setText(text);
    resultLabel->show();
    // The lines it wraps to take their height from the screen where it has room, not from the rows.
    fitToContents();
}
