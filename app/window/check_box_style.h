#pragma once

#include <QProxyStyle>

// The application's style but for the boxes of check boxes, a widget's or a list's, which it draws
// itself: their edge stands out from the ground they lie on and their mark from their fill under
// any palette, where a style's own box may take the colour of a dark ground.
class OMBR_CheckBoxStyle : public QProxyStyle
{
public:
    // Takes the base style; none: the application's default.
    explicit OMBR_CheckBoxStyle(QStyle *base = nullptr);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
};

// The one the program's windows share: over a style of the kind the application runs.
QStyle *checkBoxStyle();
