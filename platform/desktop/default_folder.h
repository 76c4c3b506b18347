#pragma once

#include <QString>

// The start-up working folder: home's "Pictures" folder when there is one, else home when it
// is a folder, else "/".
QString defaultFolder(const QString &home);
// The same for $HOME.
QString defaultFolder();
// Makes defaultFolder() the working directory; a failure leaves it as it was.
void setDefaultWorkingFolder();
