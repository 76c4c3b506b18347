#pragma once

#include <QHeaderView>

// The analysis table's column header: every mouse press on it, with any button and
// anywhere, toggles the select-all state and reports it.
class OMBR_Header : public QHeaderView
{
    Q_OBJECT

public:
    OMBR_Header(Qt::Orientation orientation, QWidget *parent = nullptr);
    ~OMBR_Header() override;

    bool allChecked = false;

signals:
    void ev_StateChanged(bool);

protected:
    void mousePressEvent(QMouseEvent *event) override;
};
