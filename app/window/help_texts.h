#pragma once

#include <QString>

// The warnings of Help > PDF Manual, for the manual at that path (in native separators).
QString manualMissingText(const QString &manualPath);
QString manualNotOpenedText(const QString &manualPath);
