#pragma once

#include <QStringList>

class QUrl;

// The program's arguments: QCoreApplication::arguments() without the program's own name (Qt has
// already taken its own options), with native separators turned into "/".
QStringList desktopArguments();

// Asks the desktop to open a web address in the browser, or a local file in the program it keeps
// for the file's type. False when the desktop has no such program or could not start it.
bool openWithDesktopProgram(const QUrl &url);
