#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

class QFont;
class QUrl;

using UpdateReplyMap = QMap<QString, QString>;

// Key/value pairs of every "UPDATES YES" line of a reply body. UTF-8 up to the first zero byte;
// lines split at line feeds only, one carriage return taken off a line's end, words at every
// single space; an unpaired last word is dropped and a later value replaces an earlier one.
// A reply offers a newer version when it holds "URL".
UpdateReplyMap parseUpdateReply(const QByteArray &body);

// The download page to open for a reply's "URL" value, parsed tolerantly; empty unless its
// scheme is HTTP or HTTPS.
QUrl downloadPageUrl(const QString &value);

// The new-version message with the version text escaped for rich text.
QString newVersionMessage(const QString &version);

// The version as a window's label shows it in bold in font: elided in the middle to at most
// 30 widths of "w", and to a third of the screen's width, so that the window fits the screen.
QString displayedVersion(const QString &version, const QFont &font, int screenWidth);
