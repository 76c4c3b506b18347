/*
 * Holds the analysed files as table rows and turns their state into texts, ticks and colours.
 * setFiles starts a list, updateItem fills in results by row, and markDualPixelGroups then decides
 * which rows can be ticked, take a message or become jobs. Ticks, eligibility and messages live in
 * containers keyed by row number, beside the items, so they hold only as long as the rows keep
 * their order. Changes reach the views through dataChanged, or through a model reset for a new
 * list.
 */
#include "app/files/files_list.h"

#include "app/files/list_texts.h"
#include "app/window/style_sheet.h"
#include "app/window/text_contrast.h"

#include <QColor>
#include <QFileInfo>
#include <algorithm>

namespace {

const int columns = 6;
const int lastColumn = columns - 1;

// What a tick changes: the tick and the row's colours.
QVector<int> tickRoles()
{
    return {Qt::CheckStateRole, Qt::BackgroundRole, Qt::ForegroundRole};
}

// What a change of palette changes.
QVector<int> colourRoles()
{
    return {Qt::BackgroundRole, Qt::ForegroundRole};
}

QString cameraText(const CR2_data_item &item)
{
    // One multi-argument arg, so that a "%n" inside a make, model or serial stays literal.
    if (item.serial.isEmpty())
        return QStringLiteral("%1 %2").arg(item.make, item.model);
    return QStringLiteral("%1 %2 (%3)").arg(item.make, item.model, item.serial);
}

} // namespace

OMBR_FilesList::OMBR_FilesList(QObject *parent) : QAbstractListModel(parent)
{
    // The palettes serve as lookup tables for rowGround: Active is a ticked row and Inactive an
    // unticked one, Base an odd row and AlternateBase an even one.
    lightPalette.setColor(QPalette::Active, QPalette::Base, QColor(180, 255, 180, 255));
    lightPalette.setColor(QPalette::Active, QPalette::AlternateBase, QColor(180, 255, 200, 255));
    lightPalette.setColor(QPalette::Inactive, QPalette::Base, QColor(230, 255, 230, 255));
    lightPalette.setColor(QPalette::Inactive, QPalette::AlternateBase, QColor(230, 255, 240, 255));
    // Ticked, a deeper green than unticked rather than a lighter one: light text reads on both.
    darkPalette.setColor(QPalette::Active, QPalette::Base, QColor(56, 112, 56, 255));
    darkPalette.setColor(QPalette::Active, QPalette::AlternateBase, QColor(56, 112, 96, 255));
    darkPalette.setColor(QPalette::Inactive, QPalette::Base, QColor(80, 100, 80, 255));
    darkPalette.setColor(QPalette::Inactive, QPalette::AlternateBase, QColor(80, 100, 100, 255));
    // Comes after the colours are filled in, because it copies one of the two palettes into
    // rowPalette.
    setDarkPalette(false);
}

OMBR_FilesList::~OMBR_FilesList() = default;

int OMBR_FilesList::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children.
    return parent.isValid() ? 0 : int(items.size());
}

int OMBR_FilesList::columnCount(const QModelIndex &) const
{
    return columns;
}

QVariant OMBR_FilesList::data(const QModelIndex &index, int role) const
{
    const int row = index.row();
    if (row < 0 || row >= items.size())
        return QVariant();
    const int column = index.column();
    const CR2_data_item &item = items.at(row);
    const bool eligible = selectableGroups.contains(row);

    if (role == Qt::TextAlignmentRole)
        return column < columns ? QVariant(int(Qt::AlignCenter)) : QVariant();
    if (role == Qt::SizeHintRole)
        return column == 2 && statusSizeHint.width() > 1 ? QVariant(statusSizeHint) : QVariant();
    // Any role from UserRole up gets the same answer, the raw state that OMBR_FileFilter reads
    // from column 3.
    if (role >= Qt::UserRole)
        return column == 3 ? QVariant(int(item.detectionState)) : QVariant();
    if (role == Qt::DisplayRole) {
        // Until a row has a result, or when it ended in error, its camera and date cells stay
        // empty.
        const bool analysed = item.detectionState != CR2_Analyzing && item.detectionState != CR2_Error;
        switch (column) {
        case 1:
            return item.fileName;
        case 2:
            // An eligible row with no message yet yields an empty string, an ineligible one no
            // value at all.
            return eligible ? QVariant(groupMessages.value(row)) : QVariant();
        case 3:
            return stateNames.value(item.detectionState);
        case 4:
            return analysed ? QVariant(cameraText(item)) : QVariant();
        case 5:
            return analysed ? QVariant(item.shotDate.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                            : QVariant();
        default:
            return QVariant();
        }
    }
    if (role == Qt::CheckStateRole) {
        if (column != 0 || !eligible)
            return QVariant();
        return int(checkedGroups.contains(row) ? Qt::Checked : Qt::Unchecked);
    }
    // Without a value here the view paints its own alternating ground under an ineligible row.
    if (role == Qt::BackgroundRole)
        return eligible ? QVariant(rowGround(row)) : QVariant();
    if (role == Qt::ForegroundRole)
        return rowText(row, eligible);
    return QVariant();
}

QColor OMBR_FilesList::rowGround(int row) const
{
    // The parity is that of the source row, so an eligible row keeps its shade when filtering
    // moves it to another line.
    const QPalette::ColorGroup group = checkedGroups.contains(row) ? QPalette::Active : QPalette::Inactive;
    const QPalette::ColorRole colour = row % 2 ? QPalette::Base : QPalette::AlternateBase;
    return rowPalette.color(group, colour);
}

QVariant OMBR_FilesList::rowText(int row, bool eligible) const
{
    if (eligible)
        return readableText(viewText, {rowGround(row)});
    // The view alternates its own grounds by the line a row is shown on, which filtering changes.
    if (!viewBase.isValid())
        return QVariant();
    return readableText(viewText, {viewBase, viewAlternateBase});
}

bool OMBR_FilesList::setData(const QModelIndex &index, const QVariant &, int role)
{
    if (role != Qt::CheckStateRole || index.column() != 0)
        return false;
    const int row = index.row();
    if (!selectableGroups.contains(row))
        return false;
    // Every accepted call flips the tick, whatever state the value carries.
    const bool ticked = !checkedGroups.remove(row);
    // remove returns true if the row was ticked, so ticked is the new state: an unticked row gives
    // false from remove, hence true here, and is inserted.
    if (ticked)
        checkedGroups.insert(row);
    rowsChanged(row, row, tickRoles());
    emit ev_groupCheckChanged(row, ticked);
    return true;
}

QVariant OMBR_FilesList::headerData(int section, Qt::Orientation orientation, int role) const
{
    // A section without a title yields an empty value rather than the base class's default section
    // number.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return columnTitles.contains(section) ? QVariant(columnTitles.value(section)) : QVariant();
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::SizeHintRole)
        return QSize(10, 10);
    return QAbstractItemModel::headerData(section, orientation, role);
}

Qt::ItemFlags OMBR_FilesList::flags(const QModelIndex &index) const
{
    // The root is no cell.
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    // Set for ineligible rows too; they show no box because data returns no check state, and
    // setData refuses them.
    if (index.column() == 0)
        f |= Qt::ItemIsEditable | Qt::ItemIsUserCheckable;
    return f;
}

void OMBR_FilesList::setFiles(const QStringList &paths)
{
    // Everything keyed by row number is cleared within the reset; a tick kept on row 3 would
    // otherwise pass to whichever file is now there.
    beginResetModel();
    items.clear();
    selectableGroups.clear();
    checkedGroups.clear();
    groupMessages.clear();
    items.reserve(paths.size());
    for (const QString &path : paths) {
        const QFileInfo info(path);
        CR2_data_item item;
        item.filePath = path;
        item.fileName = info.fileName();
        item.dirPath = info.path();
        item.suffix = info.suffix();
        items.append(item);
    }
    // The row number travels with the item as its groupId, by which updateItem finds the row
    // again.
    for (int r = 0; r < items.size(); ++r)
        items[r].groupId = r;
    endResetModel();
    // Sent after the reset has ended, so that receivers can already query the new rows.
    emit ev_allGroupCheckChanged();
}

void OMBR_FilesList::updateItem(CR2_data_item item)
{
    // The groupId comes from outside the model and may belong to a longer, earlier list, so its
    // range is checked before the row is read.
    const int row = item.groupId;
    if (row < 0 || row >= items.size())
        return;
    // A late result of an earlier list names a row that now holds another file.
    if (items.at(row).filePath != item.filePath)
        return;
    items[row] = item;
    // No roles are named, which tells views that everything in the row may have changed.
    // Eligibility isn't touched here.
    rowsChanged(row, row);
}

void OMBR_FilesList::markDualPixelGroups()
{
    // Rebuilt from the states stored at this moment; a result that arrives later makes its row
    // eligible only at the next call.
    selectableGroups.clear();
    for (int r = 0; r < items.size(); ++r) {
        if (items.at(r).detectionState == CR2_DualPixelRaw)
            selectableGroups.insert(r);
    }
    allRowsChanged();
}

void OMBR_FilesList::setGroupMessage(int group, const QString &message)
{
    if (!selectableGroups.contains(group))
        return;
    groupMessages.insert(group, message);
    rowsChanged(group, group);
}

void OMBR_FilesList::clearGroupMessages()
{
    groupMessages.clear();
    allRowsChanged();
}

CR2_job_list OMBR_FilesList::jobList(const QSet<int> &rows) const
{
    CR2_job_list jobs;
    // Walks the items rather than the set, because a QSet has no dependable order: rows {7, 2}
    // give the job for 2 first, then 7. A number outside the list gives no job.
    for (int r = 0; r < items.size(); ++r) {
        if (!rows.contains(r))
            continue;
        CR2_job_item job;
        job.groupId = r;
        job.sourcePath = items.at(r).filePath;
        jobs.append(job);
    }
    return jobs;
}

CR2_job_list OMBR_FilesList::allGroupsJobList() const
{
    return jobList(selectableGroups);
}

CR2_job_list OMBR_FilesList::selectedGroupsJobList() const
{
    return jobList(checkedGroups);
}

void OMBR_FilesList::setDarkPalette(bool dark)
{
    // rowPalette is a copy, and rowGround reads nothing else, so the views must be told to fetch
    // both colours again.
    rowPalette = dark ? darkPalette : lightPalette;
    allRowsChanged(colourRoles());
}

void OMBR_FilesList::setViewPalette(const QPalette &p)
{
    viewText = p.color(QPalette::Active, QPalette::Text);
    viewBase = p.color(QPalette::Active, QPalette::Base);
    viewAlternateBase = p.color(QPalette::Active, QPalette::AlternateBase);
    // Comes last: it announces the colour change, and views that respond ask rowText, which needs
    // the three colours stored above.
    setDarkPalette(isDarkPalette(p));
}

void OMBR_FilesList::selectDeselectAll(bool select)
{
    // Ticks go to eligible rows only, including those that a filter currently hides, as the proxy
    // isn't consulted.
    if (select)
        checkedGroups.unite(selectableGroups);
    else
        checkedGroups.clear();
    refreshSelectableSpan();
}

void OMBR_FilesList::refreshSelectableSpan()
{
    // Starts as an empty span, so that the first eligible row sets both ends. Rows {3, 8, 5} give
    // 3 to 8, announced by one signal that also covers the ineligible rows between; with no
    // eligible row hi stays -1 and nothing is sent.
    int lo = rowCount();
    int hi = -1;
    for (int r : qAsConst(selectableGroups)) {
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
    if (hi < 0)
        return;
    rowsChanged(std::max(lo, 0), std::min(hi, rowCount() - 1), tickRoles());
}

void OMBR_FilesList::rowsChanged(int first, int last, const QVector<int> &roles)
{
    // The corners span all six columns, since a tick recolours the whole row and not just its box.
    emit dataChanged(index(first, 0), index(last, lastColumn), roles);
}

void OMBR_FilesList::allRowsChanged(const QVector<int> &roles)
{
    // With no rows there is no cell to name; views get nothing rather than invalid corners.
    if (items.isEmpty())
        return;
    rowsChanged(0, rowCount() - 1, roles);
}
