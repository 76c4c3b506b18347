#include "app/widgets/warning_box.h"

#include "app/widgets/screen_area.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QStringList>
#include <algorithm>

namespace {

constexpr QChar ZeroWidthSpace(0x200B);

bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// A break opportunity between every two characters; a surrogate pair stays whole.
QString breakAnywhere(const QString &part)
{
    QString out;
    out.reserve(part.size() * 2);
    for (int i = 0; i < part.size(); ++i) {
        out += part.at(i);
        if (i + 1 < part.size() && !part.at(i + 1).isLowSurrogate())
            out += ZeroWidthSpace;
    }
    return out;
}

QString breakableWord(const QString &word, const QFontMetrics &metrics, int width)
{
    if (metrics.horizontalAdvance(word) <= width)
        return word;
    QString out;
    QString part;
    const auto flush = [&] {
        out += metrics.horizontalAdvance(part) > width ? breakAnywhere(part) : part;
        part.clear();
    };
    for (const QChar c : word) {
        part += c;
        if (isSeparator(c)) {
            flush();
            out += ZeroWidthSpace;
        }
    }
    flush();
    return out;
}

// 45 "W" of the label's font, as far as room allows.
int leastLabelWidth(const QLabel *label, int room)
{
    return std::max(1, std::min(45 * label->fontMetrics().horizontalAdvance(QStringLiteral("W")), room));
}

} // namespace

QString breakableText(const QString &text, const QFontMetrics &metrics, int width)
{
    QString out;
    QString word;
    for (const QChar c : text) {
        if (c.isSpace()) {
            out += breakableWord(word, metrics, width);
            word.clear();
            out += c;
        } else {
            word += c;
        }
    }
    out += breakableWord(word, metrics, width);
    return out;
}

OMBR_WarningBox::OMBR_WarningBox(const QString &title, const QString &text, QWidget *parent)
    : QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent), givenText(text)
{
    if (QLabel *label = textLabel()) {
        label->ensurePolished();
        label->setMinimumWidth(leastLabelWidth(label, largestClientSize(this).width() * 3 / 4));
    }
}

OMBR_WarningBox::~OMBR_WarningBox() = default;

QLabel *OMBR_WarningBox::textLabel() const
{
    return findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
}

bool OMBR_WarningBox::event(QEvent *event)
{
    // Once shown, the box alone sizes itself at a layout request: the message box's own sizing
    // would first hold it to a width of its own, and the screen would show it narrower for a while.
    if (event->type() == QEvent::LayoutRequest && isVisible()) {
        const bool result = QDialog::event(event);
        fitText();
        return result;
    }
    return QMessageBox::event(event);
}

void OMBR_WarningBox::showEvent(QShowEvent *event)
{
    QMessageBox::showEvent(event);
    fitText();
}

void OMBR_WarningBox::fitText()
{
    QLabel *label = textLabel();
    if (!label || fitting || !layout())
        return;
    fitting = true;
    // Measured in the font the label is shown in, after the window's style sheet reached it.
    label->ensurePolished();
    // The message box holds itself to a width of its own, which may be narrower than the label's
    // least width: the label takes what the box gives it, at least 45 "W" where the screen has room.
    const int others = std::max(0, layout()->totalMinimumSize().width() - label->minimumWidth());
    const int room = std::max(1, largestClientSize(this).width() - others);
    const int least = leastLabelWidth(label, room);
    const int labelWidth = std::clamp(width() - others, least, room);
    label->setMinimumWidth(least);
    label->setWordWrap(true);
    label->setText(breakableText(givenText, label->fontMetrics(), labelWidth));
    const int boxWidth = labelWidth + others;
    layout()->activate();
    setFixedSize(boxWidth, layout()->totalHeightForWidth(boxWidth));
    QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
    fitting = false;
}
