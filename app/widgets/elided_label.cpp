/*
 * Elides text once, at the width of the moment; the full text is not kept for a resize.
 */
#include "app/widgets/elided_label.h"

#include <QFontMetrics>

ElidedLabel::~ElidedLabel() = default;

QString elidedToWidth(const QWidget *widget, const QString &text, int width)
{
    return widget->fontMetrics().elidedText(text, Qt::ElideMiddle, width - 2);
}

void ElidedLabel::setElidedText(bool elide, const QString &text)
{
    setText(elide ? elidedToWidth(this, text, width()) : text);
}
