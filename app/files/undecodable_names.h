#pragma once

#include <QString>

// Entries of one folder that Qt cannot name: their bytes do not survive decoding with the
// locale's codec (with UTF-8, names that are not valid UTF-8), so Qt's folder iterator leaves
// them out and no QString path could open them.
struct UndecodableNames
{
    int rawFiles = 0; // not hidden, ending in .cr2 or .cr3 in any case
    int folders = 0;
};

UndecodableNames undecodableNames(const QString &folder);
