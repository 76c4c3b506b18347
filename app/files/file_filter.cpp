/*
 * Filters the file list by row state and hides its status column. Both mode fields are read afresh
 * on each call, so the proxy has to be invalidated after either changes.
 */
#include "app/files/file_filter.h"

#include "engine/records.h"

bool fileFilterAccepts(int filterMode, int state)
{
    if (filterMode == 0 || state == CR2_Analyzing)
        return true;
    if (filterMode == 1)
        return state != CR2_UnsupportedCamera && state != CR2_Error;
    // From CR2_UnsupportedCamera to CR2_Error, only the DualPixel state passes; states outside
    // that range pass too.
    if (filterMode == 2)
        return state == CR2_DualPixelRaw || state < CR2_UnsupportedCamera || state > CR2_Error;
    return false;
}

OMBR_FileFilter::OMBR_FileFilter(QObject *parent) : QSortFilterProxyModel(parent) {}

OMBR_FileFilter::~OMBR_FileFilter() = default;

bool OMBR_FileFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (filterMode == 0)
        return true;
    const QAbstractItemModel *source = sourceModel();
    if (!source)
        return false;
    // OMBR_FilesList gives the numeric detection state under this role in column 3 only.
    const int state = source->index(sourceRow, 3, sourceParent).data(Qt::UserRole).toInt();
    return fileFilterAccepts(filterMode, state);
}

bool OMBR_FileFilter::filterAcceptsColumn(int sourceColumn, const QModelIndex &) const
{
    return sourceColumn != 2 || showStatusColumn != 0;
}

int OMBR_FileFilter::columnFromSource(int sourceColumn) const
{
    const QAbstractItemModel *source = sourceModel();
    if (!source || sourceColumn < 0 || sourceColumn >= source->columnCount()
        || !filterAcceptsColumn(sourceColumn, QModelIndex()))
        return -1;
    // Counts the visible columns to the left: with the status column hidden, source column 3
    // becomes 2.
    int column = 0;
    for (int c = 0; c < sourceColumn; ++c)
        column += filterAcceptsColumn(c, QModelIndex());
    return column;
}
