/*
 * Measures the label's text in a separate text document, so the size asked for follows the wrap
 * width set and not the label's present size.
 */
#include "app/widgets/wrapping_label.h"

#include <QTextDocument>
#include <QtMath>
#include <algorithm>

OMBR_WrappingLabel::OMBR_WrappingLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setWordWrap(true);
}

OMBR_WrappingLabel::~OMBR_WrappingLabel() = default;

void OMBR_WrappingLabel::setWrapWidth(int width)
{
    width = std::max(width, 0);
    if (width == wrapWidth)
        return;
    wrapWidth = width;
    updateGeometry();
}

QSize OMBR_WrappingLabel::sizeHint() const
{
    // The text laid out as the label lays it out, with only its own line breaks or wrapped at
    // the width given.
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(font());
    if (textFormat() == Qt::RichText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(text())))
        document.setHtml(text());
    else
        document.setPlainText(text());
    const QMargins m = contentsMargins();
    const int frame = 2 * margin() + m.left() + m.right();
    if (wrapWidth > 0)
        document.setTextWidth(std::max(wrapWidth - frame, 1));
    // The widest line sets the width: wrapping at 200 with a frame of 10 lays the text out at 190,
    // and a widest line of 171.2 gives 172 + 10 = 182.
    const int width = qCeil(document.idealWidth()) + frame;
    // The base class's minimum, since the override here calls sizeHint again once a wrap width is
    // set.
    return QSize(width, heightForWidth(width)).expandedTo(QLabel::minimumSizeHint());
}

QSize OMBR_WrappingLabel::minimumSizeHint() const
{
    return wrapWidth > 0 ? sizeHint() : QLabel::minimumSizeHint();
}
