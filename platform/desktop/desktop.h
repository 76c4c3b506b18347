#pragma once

#include <QStringList>

// The program's arguments: QCoreApplication::arguments() without the program's own name (Qt has
// already taken its own options), with native separators turned into "/".
QStringList desktopArguments();
