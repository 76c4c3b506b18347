#pragma once

#include <QList>
#include <QString>

// What the platform reports for the operating-system description. The Windows answers are
// the version record, the workstation version and the native processor-architecture code.
class OMBR_OsProvider
{
public:
    virtual ~OMBR_OsProvider() = default;
    virtual quint16 nativeArchitecture() = 0;
    // Major, minor, build and platform identifier; false when the record cannot be read.
    virtual bool versionRecord(quint32 record[4]) = 0;
    // Workstation major and minor version; false when the query fails.
    virtual bool workstationVersion(quint32 *major, quint32 *minor) = 0;
};

// "x86", "ARM", "IA64", "x64", "x32on64" or "unk" for a processor-architecture code.
QString architectureName(quint16 code);

// The four numbers of the version record, replaced by the workstation's two for major
// version 6 with minor version 2 or more when that query succeeds; empty without a record.
QList<quint32> osVersionNumbers(OMBR_OsProvider &provider);

// The version numbers joined by dots, led by "N" when the workstation version was taken,
// then "." and the architecture name.
QString osDescription(OMBR_OsProvider &provider);

// The description of this machine: the numbers of the kernel version and the processor
// architecture, e.g. "6.1.0.x64"; only letters, digits and dots.
QString osDescription();

// Architecture code for a Qt CPU architecture name ("x86_64" gives 9).
quint16 architectureCode(const QString &cpuArchitecture);

// The architecture name of the program's own build ("x64" for an x86_64 build).
QString buildArchitectureName();

// The description built from a kernel version text and a Qt CPU architecture name.
QString kernelDescription(const QString &kernelVersion, const QString &cpuArchitecture);
