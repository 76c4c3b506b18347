#pragma once

#include <QLabel>

// A label that signals every mouse press on it, whatever the button; the press goes no
// further, so a link in its text is never followed.
class QLabelClick : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;
    ~QLabelClick() override;

signals:
    void ev_Clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    // The release is kept from the label too: its text control would follow a link on it.
    void mouseReleaseEvent(QMouseEvent *event) override;
};
