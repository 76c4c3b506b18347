/*
 * Builds a short system description from version numbers and an architecture name. The numbers
 * come either from a provider's version record or from a kernel version text, and both ways end in
 * describe. Architecture names from Qt are first mapped to the numeric codes a provider reports,
 * so one table names them all.
 */
#include "platform/desktop/os_description.h"

#include <QRegularExpression>
#include <QStringList>
#include <QSysInfo>

namespace {

// The numbers in order, dot-joined, led by "N" when marked, then the architecture name.
QString describe(const QList<quint32> &numbers, bool workstationMark, const QString &arch)
{
    QStringList parts;
    if (workstationMark)
        parts.append(QStringLiteral("N"));
    for (quint32 n : numbers)
        parts.append(QString::number(n));
    // With the mark, 10 and 0 on x64 give "N.10.0.x64"; without any numbers the text starts at the
    // dot.
    return QStringLiteral("%1.%2").arg(parts.join(QLatin1Char('.')), arch);
}

} // namespace

QString architectureName(quint16 code)
{
    switch (code) {
    case 0: return QStringLiteral("x86");
    case 5: return QStringLiteral("ARM");
    case 6: return QStringLiteral("IA64");
    case 9: return QStringLiteral("x64");
    case 10: return QStringLiteral("x32on64");
    default: return QStringLiteral("unk");
    }
}

QList<quint32> osVersionNumbers(OMBR_OsProvider &provider)
{
    quint32 record[4] = {0, 0, 0, 0};
    if (!provider.versionRecord(record))
        return {};
    QList<quint32> numbers{record[0], record[1], record[2], record[3]};
    quint32 major = 0, minor = 0;
    // A record starting 6, 1 keeps its four numbers. One starting 6, 2 is replaced by the
    // workstation pair, unless that query fails.
    if (record[0] == 6 && record[1] >= 2 && provider.workstationVersion(&major, &minor))
        numbers = {major, minor};
    return numbers;
}

QString osDescription(OMBR_OsProvider &provider)
{
    const QList<quint32> numbers = osVersionNumbers(provider);
    // The count tells the source: a record gives four numbers or none, so two can only be the
    // workstation version.
    return describe(numbers, numbers.size() == 2, architectureName(provider.nativeArchitecture()));
}

quint16 architectureCode(const QString &cpuArchitecture)
{
    if (cpuArchitecture == QLatin1String("x86_64"))
        return 9;
    if (cpuArchitecture == QLatin1String("i386"))
        return 0;
    if (cpuArchitecture == QLatin1String("arm"))
        return 5;
    if (cpuArchitecture == QLatin1String("ia64"))
        return 6;
    // No case of architectureName has this code, so other names, "arm64" among them, become "unk".
    return 0xFFFF;
}

QString buildArchitectureName()
{
    return architectureName(architectureCode(QSysInfo::buildCpuArchitecture()));
}

QString kernelDescription(const QString &kernelVersion, const QString &cpuArchitecture)
{
    // The leading dotted numbers ("6.1.0" of "6.1.0-18-amd64"), at most four.
    QList<quint32> numbers;
    // Nine digits always fit in 32 bits. The lookahead refuses a longer run instead of cutting it,
    // so a ten-digit number ends the list.
    const QRegularExpression number(QStringLiteral("^\\d{1,9}(?!\\d)"));
    QString rest = kernelVersion;
    // "6.1.0-18-amd64" yields 6, 1 and 0, then stops at the "-". A trailing dot leaves an empty
    // rest, which does not match.
    while (numbers.size() < 4) {
        const QRegularExpressionMatch m = number.match(rest);
        if (!m.hasMatch())
            break;
        numbers.append(m.captured().toUInt());
        rest = rest.mid(m.capturedLength());
        if (!rest.startsWith(QLatin1Char('.')))
            break;
        rest = rest.mid(1);
    }
    return describe(numbers, false, architectureName(architectureCode(cpuArchitecture)));
}

QString osDescription()
{
    // This asks for the processor the program runs on, which can differ from the one it was built
    // for.
    return kernelDescription(QSysInfo::kernelVersion(), QSysInfo::currentCpuArchitecture());
}
