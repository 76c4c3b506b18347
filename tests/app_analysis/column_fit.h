#pragma once

#include "app/analysis/analyze_window.h"
#include "app/files/file_filter.h"

#include <QHeaderView>
#include <QString>
#include <QTableView>
#include <gtest/gtest.h>
#include <algorithm>

// Each shown column but the tick column is as wide as the table itself measures it over all its
// rows (not only the thousand it measures by default), and as its title. The empty string when
// they all fit, else what does not.
inline QString columnsNotFitting(const OMBR_AnalyzeWindow &a)
{
    QTableView *table = a.tableView;
    QHeaderView *header = table->horizontalHeader();
    QAbstractItemView *view = table;
    const int precision = header->resizeContentsPrecision();
    header->setResizeContentsPrecision(-1);
    QString problems;
    for (int column = 1; column < a.filterProxy->columnCount(); ++column) {
        const int wanted = std::max(view->sizeHintForColumn(column), header->sectionSizeHint(column));
        if (header->sectionSize(column) != wanted)
            problems += QStringLiteral("column %1 is %2 px, its texts %3 px; ")
                            .arg(column).arg(header->sectionSize(column)).arg(wanted);
    }
    header->setResizeContentsPrecision(precision);
    return problems;
}

inline void expectColumnsFitEveryRow(const OMBR_AnalyzeWindow &a)
{
    EXPECT_EQ(columnsNotFitting(a).toStdString(), "");
}
