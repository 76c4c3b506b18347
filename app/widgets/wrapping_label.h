#pragma once

#include <QLabel>

// A label that wraps its text only when it is given less room than the text takes unwrapped:
// it asks for the unwrapped size, and makes do with the width of its longest word.
class OMBR_WrappingLabel : public QLabel
{
public:
    explicit OMBR_WrappingLabel(const QString &text, QWidget *parent = nullptr);
    ~OMBR_WrappingLabel() override;

    QSize sizeHint() const override;
};
