#pragma once

#include <QVector>

// The widest cell of each column of a table, kept as cells change: a change costs the cell
// itself, and a column is searched again only when its widest cell became narrower.
class WidestTexts
{
public:
    // rows x columns cells, none of them holding a text.
    void reset(int rows, int columns);
    int rows() const;
    // A cell's new width; negative when it holds no text. Returns whether the column's widest
    // cell moved to another row or changed its width.
    bool set(int row, int column, double width);
    // The row of the column's widest cell; -1 when no cell of it holds a text.
    int widestRow(int column) const;

private:
    struct Column
    {
        QVector<double> widths;
        int widest = -1;
    };
    static int widestOf(const QVector<double> &widths);

    QVector<Column> columns;
    int rowCount = 0;
};
