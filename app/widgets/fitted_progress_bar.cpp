#include "app/widgets/fitted_progress_bar.h"

#include <QBitmap>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <algorithm>

OMBR_FittedProgressBar::~OMBR_FittedProgressBar() = default;

QSize OMBR_FittedProgressBar::sizeHint() const
{
    return withRoomForText(QProgressBar::sizeHint());
}

QSize OMBR_FittedProgressBar::minimumSizeHint() const
{
    return withRoomForText(QProgressBar::minimumSizeHint());
}

QString OMBR_FittedProgressBar::longestText() const
{
    const QString most = QString::number(maximum());
    QString text = format();
    text.replace(QLatin1String("%p"), QStringLiteral("100"));
    text.replace(QLatin1String("%v"), most);
    text.replace(QLatin1String("%m"), most);
    text.replace(QLatin1String("%%"), QStringLiteral("%"));
    return text;
}

QSize OMBR_FittedProgressBar::withRoomForText(QSize size) const
{
    if (!isTextVisible() || orientation() != Qt::Horizontal)
        return size;
    // The text, as large as the style measures it, inside the bar's frame.
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    const int text = fontMetrics().size(Qt::TextSingleLine, longestText()).width();
    size.setWidth(std::max(size.width(), text + 2 * frame));
    return size;
}

// The groove and the chunk as the style draws them, then the text where the style puts it: in
// the highlighted-text colour over the chunk and in the text colour beside it. The style itself
// colours the text by a band of its own, which a style sheet's "text-align" makes as wide as
// the text rather than the bar: the letters past the chunk came out light on the light groove.
void OMBR_FittedProgressBar::paintEvent(QPaintEvent *event)
{
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    if (!option.textVisible || option.text.isEmpty() || option.orientation != Qt::Horizontal) {
        QProgressBar::paintEvent(event);
        return;
    }
    {
        // The base class repaints at once on every new value until it has drawn the last one
        // itself, and then only once the change shows: let it draw, into a throwaway pixel.
        QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
        discarded = &pixel;
        QProgressBar::paintEvent(event);
        discarded = nullptr;
    }

    QStyle *s = style();
    QPainter painter(this);
    QStyleOptionProgressBar part = option;
    part.rect = s->subElementRect(QStyle::SE_ProgressBarGroove, &option, this);
    s->drawControl(QStyle::CE_ProgressBarGroove, &part, &painter, this);
    part.rect = s->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
    s->drawControl(QStyle::CE_ProgressBarContents, &part, &painter, this);

    const QRegion chunk = chunkArea(part);
    const QRect label = s->subElementRect(QStyle::SE_ProgressBarLabel, &option, this);
    const auto drawText = [&](const QRegion &area, QPalette::ColorRole role) {
        painter.setClipRegion(area);
        s->drawItemText(&painter, label, Qt::AlignCenter | Qt::TextSingleLine, option.palette,
                        option.state.testFlag(QStyle::State_Enabled), option.text, role);
    };
    drawText(QRegion(rect()).subtracted(chunk), QPalette::Text);
    if (!chunk.isEmpty())
        drawText(chunk, QPalette::HighlightedText);
}

QPaintDevice *OMBR_FittedProgressBar::redirected(QPoint *offset) const
{
    if (!discarded)
        return QProgressBar::redirected(offset);
    if (offset)
        *offset = QPoint();
    return discarded;
}

QPainter *OMBR_FittedProgressBar::sharedPainter() const
{
    return discarded ? nullptr : QProgressBar::sharedPainter();
}

// Where the chunk covers the bar: what the style paints of the contents on a clear image, in
// the bar's own coordinates, so that blocks, gaps and rounded ends come out as drawn. The image
// has the bar's logical size: on a screen that scales, an edge is known to a logical pixel.
QRegion OMBR_FittedProgressBar::chunkArea(const QStyleOptionProgressBar &contents) const
{
    if (contents.rect.isEmpty())
        return {};
    QImage image(contents.rect.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.translate(-contents.rect.topLeft());
    style()->drawControl(QStyle::CE_ProgressBarContents, &contents, &painter, this);
    painter.end();
    return QRegion(QBitmap::fromImage(image.createAlphaMask())).translated(contents.rect.topLeft());
}
