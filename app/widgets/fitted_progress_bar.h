#pragma once

#include <QProgressBar>

class QStyleOptionProgressBar;

// A progress bar never narrower than the longest text its format gives, at the font it has now.
// A horizontal bar draws its text itself: in the highlighted-text colour where the chunk lies
// under it and in the text colour elsewhere, whatever part of it the style would colour.
class OMBR_FittedProgressBar : public QProgressBar
{
public:
    using QProgressBar::QProgressBar;
    ~OMBR_FittedProgressBar() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The format's text at the full range: the widest its text gets.
    QString longestText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    QPaintDevice *redirected(QPoint *offset) const override;
    QPainter *sharedPainter() const override;

private:
    QSize withRoomForText(QSize size) const;
    QRegion chunkArea(const QStyleOptionProgressBar &contents) const;

    // Set while the base class paints: what it draws goes there, not onto the screen.
    QPaintDevice *discarded = nullptr;
};
