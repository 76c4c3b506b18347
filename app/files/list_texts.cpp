#include "app/files/list_texts.h"

QMap<int, QString> buildColumnTitles()
{
    QMap<int, QString> t;
    t.insert(0, QString(QChar(0x2714)));
    t.insert(1, QStringLiteral("Filename"));
    t.insert(2, QStringLiteral("Processing status"));
    t.insert(3, QStringLiteral("Detection status"));
    t.insert(4, QStringLiteral("Camera (#)"));
    t.insert(5, QStringLiteral("Shot Date"));
    return t;
}

QMap<int, QString> buildStateNames()
{
    QMap<int, QString> t;
    t.insert(0, QStringLiteral("Analyzing"));
    t.insert(1, QStringLiteral("OK"));
    t.insert(2, QStringLiteral("Unsupported camera"));
    t.insert(3, QStringLiteral("Not DualPixelRaw"));
    t.insert(4, QStringLiteral("DualPixel RAW"));
    t.insert(5, QStringLiteral("Error"));
    return t;
}

const QMap<int, QString> columnTitles = buildColumnTitles();
const QMap<int, QString> stateNames = buildStateNames();
