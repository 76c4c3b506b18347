#pragma once

#include <QProgressBar>

// A progress bar never narrower than the longest text its format gives, at the font it has now.
class OMBR_FittedProgressBar : public QProgressBar
{
public:
    using QProgressBar::QProgressBar;
    ~OMBR_FittedProgressBar() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The format's text at the full range: the widest its text gets.
    QString longestText() const;

private:
    QSize withRoomForText(QSize size) const;
};
