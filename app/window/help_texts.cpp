/*
 * Fills the manual's path into the two warnings that showHelp displays: one for an unreadable
 * file, one for a failed opening.
 */
#include "app/window/help_texts.h"

QString manualMissingText(const QString &manualPath)
{
    return QStringLiteral("The manual %1 is missing or cannot be read.").arg(manualPath);
}

QString manualNotOpenedText(const QString &manualPath)
{
    return QStringLiteral("The system could not open the manual: it has no program for PDF files, or "
                          "could not start it.\n\nThe manual is the file %1")
        .arg(manualPath);
}
