#pragma once

#include <QScrollArea>

// A window's scrolled controls above its buttons: as large as its widget asks to be, yet able
// to become smaller, so that a window kept inside a small screen (or at a large font) scrolls
// its controls instead of hiding them beyond the screen's edge. Where the controls scroll up
// and down, the area is as wide as they are plus the vertical scroll bar, as far as the screen
// allows; a control that takes the focus is scrolled wholly into view. The area itself is no
// Tab stop.
class OMBR_ContentArea : public QScrollArea
{
public:
    explicit OMBR_ContentArea(QWidget *content, QWidget *parent = nullptr);
    ~OMBR_ContentArea() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // Scrolls a control of the area wholly into view, as far as it fits.
    void showWhole(QWidget *control);
    // Whether the controls are taller than the area now is.
    bool scrollsVertically() const;
    // The width the controls take, with the vertical scroll bar when they scroll up and down.
    int contentWidth() const;

    bool scrolledVertically = false;
    QMetaObject::Connection focusFollower;
};
