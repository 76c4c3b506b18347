#pragma once

#include <QLabel>

// A label for long paths: setElidedText shortens the text in the middle to the label's width
// at the time of the call.
class ElidedLabel : public QLabel
{
public:
    using QLabel::QLabel;
    ~ElidedLabel() override;

    // elide false sets the text unchanged (rich-text messages); true sets it shortened in the
    // middle to the label's width minus 2 pixels.
    void setElidedText(bool elide, const QString &text);
};

// text shortened in the middle to width minus 2 pixels of widget's font.
QString elidedToWidth(const QWidget *widget, const QString &text, int width);
