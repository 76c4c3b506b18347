/*
 * Holds each width twice, by row and in a map ordered by width, so a column's next widest cell is
 * found without scanning its rows. Cells outside the size last given to reset are ignored.
 */
#include "app/analysis/widest_texts.h"

void WidestTexts::reset(int rows, int columnCount)
{
    rowCount = rows > 0 ? rows : 0;
    columns = QVector<Column>(columnCount > 0 ? columnCount : 0);
    for (Column &c : columns)
        c.widths = QVector<double>(rowCount, -1);
}

int WidestTexts::rows() const
{
    return rowCount;
}

bool WidestTexts::set(int row, int column, double width)
{
    if (column < 0 || column >= columns.size() || row < 0 || row >= rowCount)
        return false;
    Column &c = columns[column];
    const double old = c.widths.at(row);
    // One value for no text lets the comparison below catch a cell that stays empty.
    if (width < 0)
        width = -1;
    if (width == old)
        return false;
    c.widths[row] = width;
    if (old >= 0) {
        const auto was = c.rowsByWidth.find(old);
        was->second.erase(row);
        // An emptied set left here could be the map's last, and its begin() is dereferenced below.
        if (was->second.empty())
            c.rowsByWidth.erase(was);
    }
    if (width >= 0)
        c.rowsByWidth[width].insert(row);
    if (row == c.widest) {
        // With widths 5, 9, 9 and row 1 widest, narrowing row 1 to 7 leaves 9 held by row 2, which
        // takes over.
        if (width < old)
            c.widest = c.rowsByWidth.empty() ? -1 : *c.rowsByWidth.rbegin()->second.begin();
        return true;
    }
    if (width >= 0 && (c.widest < 0 || width > c.widths.at(c.widest))) {
        c.widest = row;
        return true;
    }
    return false;
}

int WidestTexts::widestRow(int column) const
{
    return column >= 0 && column < columns.size() ? columns.at(column).widest : -1;
}
