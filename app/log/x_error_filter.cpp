/*
 * Picks out Qt's log lines about a BadWindow error on another client's window by parsing the
 * resource id from the text and testing it against the id range of this program's X connection.
 */
#include "app/log/x_error_filter.h"

#include <QRegularExpression>
#include <QX11Info>

#include <xcb/xcb.h>

bool isForeignWindowGone(const QString &message, quint32 ownIdBase, quint32 ownIdMask)
{
    // "QXcbConnection: XCB error: 3 (BadWindow), sequence: 1312, resource id: 2098354, ..."
    static const QRegularExpression badWindow(
        QStringLiteral("XCB error: 3 \\(BadWindow\\), sequence: \\d+, resource id: (\\d+),"));
    const QRegularExpressionMatch match = badWindow.match(message);
    if (!match.hasMatch())
        return false;
    bool number = false;
    const quint32 id = match.captured(1).toUInt(&number);
    // Clearing the mask bits leaves the owner's base: with base 0x2000000 and mask 0x1fffff, id
    // 2098354 (0x2004b2) gives 0x200000, so it is foreign. An id that does not fit 32 bits counts
    // as not foreign.
    return number && (id & ~ownIdMask) != ownIdBase;
}

bool isForeignWindowGone(const QString &message)
{
    if (!QX11Info::isPlatformX11())
        return false;
    xcb_connection_t *connection = QX11Info::connection();
    const xcb_setup_t *setup = connection ? xcb_get_setup(connection) : nullptr;
    return setup && isForeignWindowGone(message, setup->resource_id_base, setup->resource_id_mask);
}
