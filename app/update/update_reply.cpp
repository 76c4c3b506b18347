/*
 * Splits an update reply into key/value pairs and prepares single values for display or opening.
 * The parser checks neither keys nor values, so an address or version has yet to pass through the
 * functions after it. None of them keeps state between calls.
 */
#include "app/update/update_reply.h"

#include <QFont>
#include <QFontMetrics>
#include <QStringList>
#include <QUrl>
#include <algorithm>

UpdateReplyMap parseUpdateReply(const QByteArray &body)
{
    UpdateReplyMap map;
    const int end = body.indexOf('\0');
    const QString text = QString::fromUtf8(end < 0 ? body : body.left(end));
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QStringList words = line.split(QLatin1Char(' '));
        if (words.size() < 2 || words.at(0) != QLatin1String("UPDATES") || words.at(1) != QLatin1String("YES"))
            continue;
        // "UPDATES YES A 1 B" has five words: A gets 1, and B is dropped because k + 1 reaches 5.
        // Two spaces in a row make an empty word, which shifts the pairs after it.
        for (int k = 2; k + 1 < words.size(); k += 2)
            map.insert(words.at(k), words.at(k + 1));
    }
    return map;
}

QUrl downloadPageUrl(const QString &value)
{
    const QUrl url(value, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return QUrl();
    return url;
}

QString newVersionMessage(const QString &version)
{
    return QStringLiteral("Ombrelix update (<b>%1</b>) available.").arg(version.toHtmlEscaped());
}

QString displayedVersion(const QString &version, const QFont &font, int screenWidth)
{
    QFont bold = font;
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const int limit = std::min(30 * metrics.horizontalAdvance(QLatin1Char('w')), screenWidth / 3);
    return metrics.elidedText(version, Qt::ElideMiddle, std::max(limit, 0));
}
