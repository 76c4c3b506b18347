#pragma once

#include "engine/records.h"

#include <QAbstractListModel>
#include <QMap>
#include <QPalette>
#include <QSet>
#include <QSize>
#include <QStringList>
#include <QVector>

// The rows of one analysis: one CR2_data_item per raw file, in the order of the list that
// loaded them, shown in six columns. A row's index is its group: the key of its tick, its
// eligibility and its processing message, and the groupId of its job and progress reports.
class OMBR_FilesList : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit OMBR_FilesList(QObject *parent = nullptr);
    ~OMBR_FilesList() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Resets the model to one row per path, every row "Analyzing", nothing eligible or ticked.
    void setFiles(const QStringList &paths);
    // Replaces the row named by the item's groupId, when that row still holds the same file.
    void updateItem(CR2_data_item item);
    // Makes the rows in detection state 4 eligible.
    void markDualPixelGroups();
    // Stores the processing message of an eligible row.
    void setGroupMessage(int group, const QString &message);
    void clearGroupMessages();
    // One job per eligible row, and per ticked row, in row order.
    CR2_job_list allGroupsJobList() const;
    CR2_job_list selectedGroupsJobList() const;
    // Row grounds for a dark (true) or light (false) window palette; on each, a text that reads.
    void setDarkPalette(bool dark);
    // The view's palette: dark or light, the text colour it draws rows in, and the two grounds
    // it alternates under rows with no ground of their own, on which that text must read too.
    void setViewPalette(const QPalette &p);

    // Size hint of the "Processing status" column; counts only while wider than 1.
    QSize statusSizeHint;
    QVector<CR2_data_item> items;
    QSet<int> checkedGroups;
    QSet<int> selectableGroups;

signals:
    void ev_groupCheckChanged(int, bool);
    void ev_allGroupCheckChanged();

public slots:
    void selectDeselectAll(bool select);

private:
    void refreshSelectableSpan();
    void rowsChanged(int first, int last, const QVector<int> &roles = QVector<int>());
    void allRowsChanged(const QVector<int> &roles = QVector<int>());
    CR2_job_list jobList(const QSet<int> &rows) const;

    QMap<int, QString> groupMessages;
    // The ground of an eligible row, by its tick and parity.
    QColor rowGround(int row) const;
    // The colour of a row's text, against its own ground or the view's.
    QVariant rowText(int row, bool eligible) const;

    QPalette rowPalette;
    QColor viewText;
    QColor viewBase;
    QColor viewAlternateBase;
    QPalette lightPalette;
    QPalette darkPalette;
};
