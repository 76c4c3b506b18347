#include "app/window/check_box_style.h"

#include "app/window/text_contrast.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>
#include <algorithm>

namespace {

// A box on its ground: filled with the palette's base, its edge the least step from the ground
// toward the text on it that stands out, its mark the text where that stands out from the fill.
void drawBox(QPainter *painter, const QStyleOption &option, const QColor &ground, QPalette::ColorRole text)
{
    const QPalette &pal = option.palette;
    const bool pressed = option.state & QStyle::State_Sunken;
    const QColor fill = pressed ? mixed(pal.color(QPalette::Base), pal.color(QPalette::WindowText), 0.15)
                                : pal.color(QPalette::Base);
    const bool keyboardFocus =
        (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange);
    const QColor highlight = pal.color(QPalette::Highlight);
    const QColor edge = keyboardFocus && contrastRatio(highlight, ground) >= visibleContrast
                            ? highlight
                            : leastStandingOut(ground, pal.color(text), visibleContrast);
    const QColor mark = standingOut(pal.color(QPalette::Text), fill, visibleContrast);

    const int side = std::min(option.rect.width(), option.rect.height());
    const QRect box(option.rect.left() + (option.rect.width() - side) / 2,
                    option.rect.top() + (option.rect.height() - side) / 2, side, side);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(edge);
    painter->setBrush(fill);
    painter->drawRect(box.adjusted(0, 0, -1, -1));
    if (option.state & QStyle::State_NoChange) {
        const int inset = std::max(3, side / 4);
        painter->fillRect(box.adjusted(inset, inset, -inset, -inset), mark);
    } else if (option.state & QStyle::State_On) {
        painter->setRenderHint(QPainter::Antialiasing, true);
        QPen pen(mark, std::clamp(0.13 * side, 1.5, std::max(1.5, 0.2 * side)));
        pen.setJoinStyle(Qt::MiterJoin);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        const QPointF corner = box.topLeft();
        QPainterPath tick(corner + QPointF(0.24 * side, 0.5 * side));
        tick.lineTo(corner + QPointF(0.43 * side, 0.73 * side));
        tick.lineTo(corner + QPointF(0.77 * side, 0.26 * side));
        painter->drawPath(tick);
    }
    painter->restore();
}

} // namespace

OMBR_CheckBoxStyle::OMBR_CheckBoxStyle(QStyle *base) : QProxyStyle(base) {}

void OMBR_CheckBoxStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                       const QWidget *widget) const
{
    if (element == PE_IndicatorCheckBox && option) {
        // A check box lies on the ground of the widget it stands in, which a disabled box's own
        // palette does not hold.
        const QWidget *under = widget ? widget->parentWidget() : nullptr;
        const QColor ground = (under ? under->palette() : option->palette).color(QPalette::Window);
        drawBox(painter, *option, ground, QPalette::WindowText);
        return;
    }
    if (element == PE_IndicatorItemViewItemCheck && option) {
        // A list's box lies on its item's ground: the item's own or the list's, on every other
        // line the alternate one.
        QColor ground = option->palette.color(QPalette::Base);
        if (const auto *item = qstyleoption_cast<const QStyleOptionViewItem *>(option)) {
            if (item->backgroundBrush.style() != Qt::NoBrush)
                ground = item->backgroundBrush.color();
            else if (item->features & QStyleOptionViewItem::Alternate)
                ground = option->palette.color(QPalette::AlternateBase);
        }
        drawBox(painter, *option, ground, QPalette::Text);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

QStyle *checkBoxStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        const QStyle *running = QApplication::style();
        style = new OMBR_CheckBoxStyle(running ? QStyleFactory::create(running->objectName()) : nullptr);
        style->setParent(qApp);
    }
    return style;
}
