#include "app/widgets/fitted_combo_box.h"

#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <algorithm>

OMBR_FittedComboBox::~OMBR_FittedComboBox() = default;

QSize OMBR_FittedComboBox::sizeHint() const
{
    return withRoomForItems(QComboBox::sizeHint());
}

QSize OMBR_FittedComboBox::minimumSizeHint() const
{
    return withRoomForItems(QComboBox::minimumSizeHint());
}

QSize OMBR_FittedComboBox::withRoomForItems(QSize size) const
{
    const QFontMetrics metrics = fontMetrics();
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
    // What the style takes of a box's width besides its text field, measured on a box wide
    // enough for any of them.
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.rect = QRect(0, 0, widest + 1000, std::max(size.height(), 1));
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    size.setWidth(std::max(size.width(), widest + option.rect.width() - field.width()));
    return size;
}
