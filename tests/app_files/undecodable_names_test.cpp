// Entries of a folder whose names do not survive the locale's codec.

#include "app/files/undecodable_names.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>
#include <gtest/gtest.h>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(UndecodableNames, CountsRawFilesAndFoldersQtCannotName)
{
    QTextCodec *const locale = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path()) + "/";
    struct Entry {
        QByteArray name;
        bool folder;
    };
    const Entry entries[] = {
        {"IMG_\xe9t\xe9.CR2", false}, // Latin-1: counted
        {"x\xff.cr3", false},         // counted, any case
        {"\xe9t\xe9.Cr2", false},     // counted
        {"\xe9t\xe9.jpg", false},     // not a raw file
        {".\xe9.cr2", false},         // hidden: the scan passes over it anyway
        {"IMG_0001.CR2", false},      // valid UTF-8
        {"\xc3\xa9t\xc3\xa9.CR2", false}, // valid UTF-8 "été"
        {"Sommer_\xe9t\xe9", true},   // a folder the scan cannot enter
        {"fine", true},
        {"dir\xe9.cr2", true},        // a folder, whatever its suffix
    };
    for (const Entry &e : entries) {
        const QByteArray path = root + e.name;
        if (e.folder) {
            ASSERT_EQ(mkdir(path.constData(), 0755), 0);
        } else {
            FILE *f = std::fopen(path.constData(), "wb");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
        }
    }
    const UndecodableNames found = undecodableNames(dir.path());
    EXPECT_EQ(found.rawFiles, 3);
    EXPECT_EQ(found.folders, 2);
    const UndecodableNames none = undecodableNames(dir.filePath("missing"));
    EXPECT_EQ(none.rawFiles + none.folders, 0);

    // Where the codec maps every byte, as Latin-1 does, every name survives.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    const UndecodableNames latin1 = undecodableNames(dir.path());
    EXPECT_EQ(latin1.rawFiles + latin1.folders, 0);
    QTextCodec::setCodecForLocale(locale);

    for (const Entry &e : entries) {
        const QByteArray path = root + e.name;
        if (e.folder)
            rmdir(path.constData());
        else
            std::remove(path.constData());
    }
}

} // namespace
