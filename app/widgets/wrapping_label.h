#pragma once

#include <QLabel>

// A label that wraps its text only when it is given less room than the text takes unwrapped:
// it asks for the unwrapped size, and makes do with the width of its longest word. Given a
// width to wrap at, it asks for and needs the size of its text wrapped between words at that
// width instead, its widest line setting its width: the layout of a window gives a label no
// more height for the lines it wraps to.
class OMBR_WrappingLabel : public QLabel
{
public:
    explicit OMBR_WrappingLabel(const QString &text, QWidget *parent = nullptr);
    ~OMBR_WrappingLabel() override;

    // 0: none.
    void setWrapWidth(int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    int wrapWidth = 0;
};
