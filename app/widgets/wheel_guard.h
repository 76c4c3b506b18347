#pragma once

#include <QObject>

// Keeps the mouse wheel from changing a setting the user is not working on. Over a combo box, a
// spin box or a slider without the focus, the wheel goes on to what the control lies in (the
// scrolled area of a window scrolls), as if the control were not there; a control the user
// clicked or tabbed to takes the wheel as usual. Such a control no longer takes the focus from the
// wheel. Installed once on the application, it covers every window and dialog.
class OMBR_WheelGuard : public QObject
{
public:
    using QObject::QObject;
    ~OMBR_WheelGuard() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
