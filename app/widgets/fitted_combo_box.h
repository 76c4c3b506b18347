#pragma once

#include <QComboBox>

// A combo box never narrower than its longest item at the font it has now: the style's frame,
// padding and drop-down button come beside the text, whatever the style sheet makes of them.
class OMBR_FittedComboBox : public QComboBox
{
public:
    using QComboBox::QComboBox;
    ~OMBR_FittedComboBox() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    QSize withRoomForItems(QSize size) const;
};
