#pragma once

#include <QSortFilterProxyModel>

// The analysis table's view of the file list: rows filtered by detection state, the
// "Processing status" column hidden until a conversion starts.
class OMBR_FileFilter : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit OMBR_FileFilter(QObject *parent = nullptr);
    ~OMBR_FileFilter() override;

    // Also asked directly by the analysis window before it scrolls to a source row.
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    // The table column that shows a source column, also while no row passes; -1 while hidden.
    int columnFromSource(int sourceColumn) const;

    // 0 all files, 1 Canon CR2/CR3 files, 2 DualPixel RAW files; rows still being analysed
    // show in every mode, and any other mode shows only those.
    qint32 filterMode = 0;
    // Source column 2 is hidden while this is 0.
    qint32 showStatusColumn = 0;

protected:
    bool filterAcceptsColumn(int sourceColumn, const QModelIndex &sourceParent) const override;
};

// Whether a row in the given detection state shows under the given filter mode.
bool fileFilterAccepts(int filterMode, int detectionState);
