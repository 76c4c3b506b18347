/*
 * Checks the text that describes the operating system and the choice of the folder a program
 * starts in. The Windows form is driven through a fake provider, so its rules run on any machine,
 * while the kernel form takes plain strings. The folder test builds real directories and then
 * changes HOME and the current directory, both shared by the whole process, so it puts them back
 * at the end.
 */
#include "platform/desktop/default_folder.h"
#include "platform/desktop/os_description.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Answers of a Windows machine, as the platform calls would give them.
struct FakeWindows : OMBR_OsProvider {
    bool hasRecord = true;
    quint32 record[4] = {0, 0, 0, 0};
    bool hasWorkstation = false;
    quint32 wkMajor = 0, wkMinor = 0;
    quint16 arch = 0;
    // Counted because the text alone cannot show whether the second source was asked needlessly.
    int workstationCalls = 0;

    quint16 nativeArchitecture() override { return arch; }
    // The numbers are written even when the answer is false, so a caller that ignores the result
    // would show them.
    bool versionRecord(quint32 out[4]) override
    {
        for (int i = 0; i < 4; ++i)
            out[i] = record[i];
        return hasRecord;
    }
    bool workstationVersion(quint32 *major, quint32 *minor) override
    {
        ++workstationCalls;
        *major = wkMajor;
        *minor = wkMinor;
        return hasWorkstation;
    }
};

} // namespace

TEST(OsDescription, WindowsAnswersGiveTheDottedForms)
{
    struct Case {
        bool hasRecord;
        quint32 record[4];
        bool hasWorkstation;
        quint32 wk[2];
        quint16 arch;
        int workstationCalls;
        const char *description;
    };
    const quint32 all = 0xFFFFFFFFu;
    // The workstation version is asked for only when the record says 6.2 or 6.3, and then replaces
    // all four numbers: 6.2.4321.2 with workstation 7.5 gives "N.7.5". If that call fails, the
    // record's numbers stay, although 7.5 was written to the outputs. Without a record only the
    // architecture suffix remains. The largest values must print as unsigned, not as -1.
    const Case cases[] = {
        {true, {6, 1, 4321, 2}, true, {9, 9}, 0, 0, "6.1.4321.2.x86"},
        {true, {6, 2, 4321, 2}, true, {7, 5}, 9, 1, "N.7.5.x64"},
        {true, {6, 3, 1, 1}, true, {10, 0}, 5, 1, "N.10.0.ARM"},
        {true, {6, 2, 4321, 2}, false, {7, 5}, 10, 1, "6.2.4321.2.x32on64"},
        {true, {5, 3, 4321, 2}, true, {7, 5}, 9, 0, "5.3.4321.2.x64"},
        {true, {10, 2, 19045, 2}, true, {7, 5}, 6, 0, "10.2.19045.2.IA64"},
        {false, {6, 2, 0, 0}, true, {7, 5}, 12, 0, ".unk"},
        {true, {all, all, all, all}, false, {0, 0}, 65535, 0, "4294967295.4294967295.4294967295.4294967295.unk"},
    };
    for (const Case &c : cases) {
        FakeWindows w;
        w.hasRecord = c.hasRecord;
        std::copy(c.record, c.record + 4, w.record);
        w.hasWorkstation = c.hasWorkstation;
        w.wkMajor = c.wk[0];
        w.wkMinor = c.wk[1];
        w.arch = c.arch;
        EXPECT_EQ(osDescription(w), QLatin1String(c.description));
        EXPECT_EQ(w.workstationCalls, c.workstationCalls) << c.description;
    }
}

TEST(OsDescription, ThisMachineFromKernelVersionAndArchitecture)
{
    struct Case { const char *kernel; const char *arch; const char *description; };
    // At most four leading numbers are kept, so 6.8.12.3.4 loses its last one, and "-18-amd64"
    // ends the version. A first number too large for the parser leaves the version empty, as text
    // without digits does.
    const Case cases[] = {
        {"6.1.0-18-amd64", "x86_64", "6.1.0.x64"},
        {"5.15.0", "i386", "5.15.0.x86"},
        {"6.8.12.3.4", "arm", "6.8.12.3.ARM"},
        {"4.19", "arm64", "4.19.unk"},
        {"", "x86_64", ".x64"},
        {"weird; rm -rf /", "mips64?", ".unk"},
        {"99999999999999.1", "x86_64", ".x64"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kernelDescription(QLatin1String(c.kernel), QLatin1String(c.arch)), QLatin1String(c.description))
            << c.kernel;
    // The real machine's values are unknown here, so only the shape is checked; the version part
    // may be empty.
    const QString own = osDescription();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9.]*\\.[A-Za-z0-9]+$")).match(own).hasMatch())
        << own.toStdString();
}

TEST(DefaultFolder, PicturesElseHomeElseRoot)
{
    QTemporaryDir dir;
    const QString withPictures = dir.filePath(QStringLiteral("a"));
    const QString plain = dir.filePath(QStringLiteral("b"));
    // Here "Pictures" is a regular file, which must not be taken for the folder.
    const QString picturesFile = dir.filePath(QStringLiteral("c"));
    ASSERT_TRUE(QDir().mkpath(withPictures + QStringLiteral("/Pictures")));
    ASSERT_TRUE(QDir().mkpath(plain));
    ASSERT_TRUE(QDir().mkpath(picturesFile));
    QFile f(picturesFile + QStringLiteral("/Pictures"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    struct Case { QString home; QString folder; };
    const Case cases[] = {
        {withPictures, withPictures + QStringLiteral("/Pictures")},
        {plain, plain},
        {picturesFile, picturesFile},
        {dir.filePath(QStringLiteral("missing")), QStringLiteral("/")},
        {picturesFile + QStringLiteral("/Pictures"), QStringLiteral("/")},
        {QString(), QStringLiteral("/")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(defaultFolder(c.home), c.folder) << c.home.toStdString();

    const QByteArray oldHome = qgetenv("HOME");
    const QString oldCwd = QDir::currentPath();
    qputenv("HOME", withPictures.toUtf8());
    setDefaultWorkingFolder();
    // The current directory is reported with symbolic links resolved, so the expected path needs
    // the same treatment where the temporary folder lies behind a link.
    EXPECT_EQ(QDir::currentPath(), QDir(withPictures + QStringLiteral("/Pictures")).canonicalPath());
    qputenv("HOME", oldHome);
    QDir::setCurrent(oldCwd);
}
