#pragma once

#include <QScrollArea>

// The main window's central area: as large as its widget asks to be, yet able to become smaller,
// so that a window kept inside a small screen (or at a large font) scrolls its controls instead
// of hiding them beyond the screen's edge.
class OMBR_ContentArea : public QScrollArea
{
public:
    explicit OMBR_ContentArea(QWidget *content, QWidget *parent = nullptr);

    QSize sizeHint() const override;
};
