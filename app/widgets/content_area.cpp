#include "app/widgets/content_area.h"

OMBR_ContentArea::OMBR_ContentArea(QWidget *content, QWidget *parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setWidget(content);
}

QSize OMBR_ContentArea::sizeHint() const
{
    // QScrollArea bounds its hint to a few dozen lines; the window wants the whole content.
    const int frame = 2 * frameWidth();
    if (!widget())
        return QScrollArea::sizeHint();
    const QSize content = widget()->sizeHint().expandedTo(widget()->minimumSizeHint());
    return content + QSize(frame, frame);
}
