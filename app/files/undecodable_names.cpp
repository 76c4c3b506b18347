/*
 * Counts entries of one folder whose names Qt can't represent, reading it with readdir to get the
 * raw bytes. A folder that can't be opened gives zero counts.
 */
#include "app/files/undecodable_names.h"

#include <QByteArray>
#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

namespace {

bool hasRawSuffix(const QByteArray &name)
{
    const QByteArray lower = name.toLower();
    return lower.endsWith(".cr2") || lower.endsWith(".cr3");
}

} // namespace

UndecodableNames undecodableNames(const QString &folder)
{
    UndecodableNames found;
    const QByteArray path = QFile::encodeName(folder);
    DIR *dir = opendir(path.constData());
    if (!dir)
        return found;
    while (const dirent *entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        // A name that comes back unchanged from decoding and encoding is one Qt can handle.
        if (name == "." || name == ".." || QFile::encodeName(QFile::decodeName(name)) == name)
            continue;
        struct stat info;
        // stat follows links, so a link counts as its target; a dangling one is skipped.
        if (stat((path + '/' + name).constData(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            ++found.folders;
        else if (S_ISREG(info.st_mode) && !name.startsWith('.') && hasRawSuffix(name))
            ++found.rawFiles;
    }
    closedir(dir);
    return found;
}
