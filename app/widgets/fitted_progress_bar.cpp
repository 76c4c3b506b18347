#include "app/widgets/fitted_progress_bar.h"

#include <QFontMetrics>
#include <QStyle>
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
