/*
 * Builds the title and state maps by numbering texts in the order written. That order is the
 * mapping: it must match the columns in OMBR_FilesList::data and the detection state values, and a
 * text inserted midway shifts those after it.
 */
#include "app/files/list_texts.h"

#include <initializer_list>

namespace {

// Texts keyed by their position in the list.
QMap<int, QString> numbered(std::initializer_list<QString> texts)
{
    // The map's size is the next free key: 0, then 1.
    QMap<int, QString> t;
    for (const QString &text : texts)
        t.insert(t.size(), text);
    return t;
}

} // namespace

QMap<int, QString> buildColumnTitles()
{
    return numbered({QString(QChar(0x2714)), QStringLiteral("Filename"), QStringLiteral("Processing status"),
                     QStringLiteral("Detection status"), QStringLiteral("Camera (#)"), QStringLiteral("Shot Date")});
}

QMap<int, QString> buildStateNames()
{
    return numbered({QStringLiteral("Analyzing"), QStringLiteral("OK"), QStringLiteral("Unsupported camera"),
                     QStringLiteral("Not DualPixelRaw"), QStringLiteral("DualPixel RAW"), QStringLiteral("Error")});
}

const QMap<int, QString> columnTitles = buildColumnTitles();
const QMap<int, QString> stateNames = buildStateNames();
