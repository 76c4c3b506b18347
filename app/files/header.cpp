/*
 * Flips one select-all flag per press and signals the new value before the base header handles the
 * press.
 */
#include "app/files/header.h"

OMBR_Header::OMBR_Header(Qt::Orientation orientation, QWidget *parent)
    : QHeaderView(orientation, parent)
{
}

OMBR_Header::~OMBR_Header() = default;

void OMBR_Header::mousePressEvent(QMouseEvent *event)
{
    allChecked = !allChecked;
    update();
    emit ev_StateChanged(allChecked);
    QHeaderView::mousePressEvent(event);
}
