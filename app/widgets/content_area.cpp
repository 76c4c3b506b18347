#include "app/widgets/content_area.h"

#include "app/widgets/screen_area.h"

#include <QApplication>
#include <QLayout>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

OMBR_ContentArea::OMBR_ContentArea(QWidget *content, QWidget *parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setWidget(content);
    setFocusPolicy(Qt::NoFocus);
    focusFollower = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { showWhole(now); });
}

OMBR_ContentArea::~OMBR_ContentArea()
{
    // The focus moves on while the widgets go.
    disconnect(focusFollower);
}

void OMBR_ContentArea::showWhole(QWidget *control)
{
    if (!control || !widget() || !widget()->isAncestorOf(control))
        return;
    // The whole control, not only its text cursor as ensureWidgetVisible would; its top left
    // where it is larger than the view.
    const QRect r(control->mapTo(widget(), QPoint(0, 0)), control->size());
    const auto scroll = [](QScrollBar *bar, int start, int length, int view) {
        if (length > view || start < bar->value())
            bar->setValue(start);
        else if (start + length > bar->value() + view)
            bar->setValue(start + length - view);
    };
    scroll(verticalScrollBar(), r.top(), r.height(), viewport()->height());
    scroll(horizontalScrollBar(), r.left(), r.width(), viewport()->width());
}

bool OMBR_ContentArea::focusNextPrevChild(bool next)
{
    if (!QScrollArea::focusNextPrevChild(next))
        return false;
    showWhole(focusWidget());
    return true;
}

bool OMBR_ContentArea::scrollsVertically() const
{
    const QWidget *content = widget();
    if (!content)
        return false;
    // Controls that wrap their text are measured at the whole width, without the bar: a bar
    // shown once would otherwise narrow them into needing it.
    const int frame = 2 * frameWidth();
    const int width = this->width() - frame;
    int room = height() - frame;
    if (width < content->minimumSizeHint().width())
        room -= horizontalScrollBar()->sizeHint().height();
    int needed = content->minimumSizeHint().height();
    if (content->hasHeightForWidth())
        needed = std::max(needed, content->heightForWidth(std::max(width, content->minimumSizeHint().width())));
    return room < needed;
}

int OMBR_ContentArea::contentWidth() const
{
    const QWidget *content = widget();
    int width = content->sizeHint().expandedTo(content->minimumSizeHint()).width() + 2 * frameWidth();
    if (scrolledVertically)
        width += verticalScrollBar()->sizeHint().width();
    return width;
}

QSize OMBR_ContentArea::sizeHint() const
{
    // QScrollArea bounds its hint to a few dozen lines; the window wants the whole content.
    const QWidget *content = widget();
    if (!content)
        return QScrollArea::sizeHint();
    const int frame = 2 * frameWidth();
    return QSize(contentWidth(), content->sizeHint().expandedTo(content->minimumSizeHint()).height() + frame);
}

QSize OMBR_ContentArea::minimumSizeHint() const
{
    const QSize least = QScrollArea::minimumSizeHint();
    if (!widget() || !scrolledVertically)
        return least;
    // Wide enough for the controls beside the vertical bar, yet never wider than the screen.
    const int others = window()->width() - width();
    const int room = largestClientSize(this).width() - others;
    return QSize(std::max(least.width(), std::min(contentWidth(), room)), least.height());
}

void OMBR_ContentArea::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    const bool scrolls = scrollsVertically();
    setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    if (scrolls == scrolledVertically)
        return;
    scrolledVertically = scrolls;
    updateGeometry();
    // The window takes the new width at once (the screen keeper keeps it on its screen).
    if (QLayout *l = window()->layout())
        l->activate();
}
