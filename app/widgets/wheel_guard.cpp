#include "app/widgets/wheel_guard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QWidget>

namespace {

// Whether the wheel changes the value that w holds: a scroll bar only scrolls.
bool turnsWithWheel(const QObject *w)
{
    return qobject_cast<const QComboBox *>(w) || qobject_cast<const QAbstractSpinBox *>(w)
           || (qobject_cast<const QAbstractSlider *>(w) && !qobject_cast<const QScrollBar *>(w));
}

} // namespace

OMBR_WheelGuard::~OMBR_WheelGuard() = default;

bool OMBR_WheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::Wheel && type != QEvent::Polish) || !turnsWithWheel(watched))
        return false;
    auto *w = static_cast<QWidget *>(watched);
    if (type == QEvent::Polish) {
        // Qt gives a wheel-focus control the focus before any filter sees the wheel.
        if (w->focusPolicy() == Qt::WheelFocus)
            w->setFocusPolicy(Qt::StrongFocus);
        return false;
    }
    if (w->hasFocus())
        return false;
    // Ignored, the wheel goes on to the control's parents as one the control had no use for.
    event->ignore();
    return true;
}
