#pragma once

#include <QString>
#include <QtGlobal>

// Qt logs each error the X server answers a request with. A BadWindow about a window of another
// client (a window manager's frame, taken down while Qt read it) changes nothing for the program,
// and is no line for the user's debug log; one about a window of the program's own is.

// Whether message is Qt's line of a BadWindow error on a resource outside the range of ids
// (base, mask) the X server gave the program.
bool isForeignWindowGone(const QString &message, quint32 ownIdBase, quint32 ownIdMask);

// The same against this program's own connection to the X server; false off X.
bool isForeignWindowGone(const QString &message);
