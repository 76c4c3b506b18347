#pragma once

#include <QVector>

#include <map>
#include <set>

// The widest cell of each column of a table, kept as cells change: a change costs the cell
// itself and a look-up among the widths the column holds, however many rows share a width.
class WidestTexts
{
public:
    // rows x columns cells, none of them holding a text.
    void reset(int rows, int columns);
    int rows() const;
    // A cell's new width; negative when it holds no text. Returns whether the column's widest
    // cell moved to another row or changed its width.
    bool set(int row, int column, double width);
    // The row of the column's widest cell; -1 when no cell of it holds a text. Of cells as wide,
    // the one that held the widest first keeps it; when the widest narrows, the first row of the
    // widest width left takes it.
    int widestRow(int column) const;

private:
    struct Column
    {
        QVector<double> widths;
        // The rows holding each width, of the cells that hold a text.
        std::map<double, std::set<int>> rowsByWidth;
        int widest = -1;
    };

    QVector<Column> columns;
    int rowCount = 0;
};
