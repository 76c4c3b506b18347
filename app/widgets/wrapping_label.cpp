#include "app/widgets/wrapping_label.h"

#include <QTextDocument>
#include <QtMath>

OMBR_WrappingLabel::OMBR_WrappingLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setWordWrap(true);
}

OMBR_WrappingLabel::~OMBR_WrappingLabel() = default;

QSize OMBR_WrappingLabel::sizeHint() const
{
    // The text laid out with only its own line breaks, as the label lays it out.
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(font());
    if (textFormat() == Qt::RichText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(text())))
        document.setHtml(text());
    else
        document.setPlainText(text());
    const QMargins m = contentsMargins();
    const int width = qCeil(document.idealWidth()) + 2 * margin() + m.left() + m.right();
    return QSize(width, heightForWidth(width)).expandedTo(minimumSizeHint());
}
