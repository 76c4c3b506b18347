/*
 * Signals a click on the press, whichever the button, and accepts press and release.
 */
#include "app/widgets/label_click.h"

#include <QMouseEvent>

QLabelClick::~QLabelClick() = default;

void QLabelClick::mousePressEvent(QMouseEvent *event)
{
    emit ev_Clicked();
    event->accept();
}

void QLabelClick::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}
