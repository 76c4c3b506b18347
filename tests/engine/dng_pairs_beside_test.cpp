// A DNG pair always comes from one shot: a DNG #2 goes beside a DNG #1 that its job did not write,
// and a DNG #1 beside a DNG #2 that its job will not replace, only when that DNG is of the same
// shot. What each DNG is of is read back with exiftool.

#include "pairs_support.h"

using namespace pairs;
using namespace shots;

// What is at DNG #1's path when a job does not write DNG #1 itself ("Skip" finds it there, or
// the write of DNG #1 fails): DNG #2 goes beside it only when it is a DNG of this very shot,
// read without following a link, waiting on a pipe or trusting its counts; otherwise the job
// ends after code 16 with DNG #1's name, and the debug log says what differs.
TEST(DngPairs, SecondDngOnlyBesideAFirstOfTheSameShot)
{
    QTemporaryDir dir;
    const Shot here = shotA();
    const QString source = writeShot(dir.filePath("IMG_0001.CR2"), here);
    const auto variant = [&](const char *name, const std::function<void(Shot &)> &change) {
        Shot s = here;
        change(s);
        return writeShot(dir.filePath(QStringLiteral("there/%1/IMG_0001.CR2").arg(name)), s);
    };
    const QString copy = dir.filePath("copy/IMG_0001.CR2");
    QDir().mkpath(dir.filePath("copy"));
    ASSERT_TRUE(QFile::copy(source, copy));
    // The same bytes under another name: another source file.
    const QString renamed = dir.filePath("renamed/IMG_0002.CR2");
    QDir().mkpath(dir.filePath("renamed"));
    ASSERT_TRUE(QFile::copy(source, renamed));

    // DNG #1 of `of` (the pair written, then DNG #2 taken away), or what make() puts there.
    struct Case
    {
        const char *what;
        QString of;
        std::function<void(const QString &firstPath)> make;
        quint32 policy;
        std::vector<int> codes;
        const char *reason; // what the debug log names; nullptr when DNG #2 is written
        QString by = QString(); // the source converted; empty: the one of `here`
    };
    const auto truncated = [](qint64 size) {
        return [size](const QString &first) { ASSERT_TRUE(QFile::resize(first, size)); };
    };
    const auto ifd0Count = [](quint16 count) {
        return [count](const QString &first) {
            QFile f(first);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            const QByteArray head = f.read(8);
            const quint32 at = quint8(head[4]) | quint8(head[5]) << 8 | quint8(head[6]) << 16 | quint32(quint8(head[7])) << 24;
            f.seek(at);
            const char bytes[2] = {char(count & 0xFF), char(count >> 8)};
            f.write(bytes, 2);
        };
    };
    const std::vector<int> completed{1, 16, 2, 5, 6, 8, 10, 11};
    const std::vector<int> refused{1, 16, 2, 16};
    const Case cases[] = {
        {"this source's", source, nullptr, CR2_OptSkipExisting, completed, nullptr},
        {"a copy of this source", copy, nullptr, CR2_OptSkipExisting, completed, nullptr},
        {"another serial", variant("serial", [](Shot &s) { s.options.serial = "025021000999"; }), nullptr,
         CR2_OptSkipExisting, refused, "serial 025021000999 there, 025021000123 here"},
        {"another maker-note serial",
         variant("maker1", [](Shot &s) { s.options.makerNoteSerial = 0x12340001; }), nullptr, CR2_OptSkipExisting, refused,
         "maker-note serial", variant("maker2", [](Shot &s) { s.options.makerNoteSerial = 0x12340002; })},
        {"the same maker-note serial", variant("maker3", [](Shot &s) { s.options.makerNoteSerial = 0x12340003; }),
         nullptr, CR2_OptSkipExisting, completed, nullptr,
         variant("maker4", [](Shot &s) { s.options.makerNoteSerial = 0x12340003; })},
        {"another second", variant("second", [](Shot &s) { s.options.dateTimeOriginal = "2026:12:14 10:20:31"; }),
         nullptr, CR2_OptSkipExisting, refused, "capture time 2026:12:14 10:20:31.11 there, 2026:12:14 10:20:30.11 here"},
        {"another sub-second", variant("subsec", [](Shot &s) { s.options.subSecTimeOriginal = "12"; }), nullptr,
         CR2_OptSkipExisting, refused, "capture time 2026:12:14 10:20:30.12 there"},
        {"another raw size", variant("size", [](Shot &s) { s.options.width = 1152; }), nullptr, CR2_OptSkipExisting,
         refused, "raw size 1152 x 560 there, 1088 x 560 here"},
        {"another source name", renamed, nullptr, CR2_OptSkipExisting, refused,
         "source name IMG_0002.CR2 there, IMG_0001.CR2 here"},
        {"no DNG", QString(), [](const QString &first) {
             QFile f(first);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("old");
         }, CR2_OptSkipExisting, refused, "it is no TIFF file"},
        {"a link to a DNG #1 of this shot", source, [&](const QString &first) {
             ASSERT_TRUE(QFile::rename(first, first + ".real"));
             ASSERT_TRUE(QFile::link(first + ".real", first));
         }, CR2_OptSkipExisting, refused, "symbolic link"},
        {"a pipe", QString(), [](const QString &first) { ASSERT_EQ(::mkfifo(QFile::encodeName(first).constData(), 0644), 0); },
         CR2_OptSkipExisting, refused, "no regular file"},
        {"this shot's, cut short", source, truncated(4096), CR2_OptSkipExisting, refused, "not of this shot"},
        {"this shot's, first directory of no entries", source, ifd0Count(0), CR2_OptSkipExisting, refused,
         "its first directory cannot be read"},
        {"this shot's, first directory claiming 65535 entries", source, ifd0Count(65535), CR2_OptSkipExisting, refused,
         "its first directory cannot be read"},
        // "Overwrite" whose DNG #1 cannot be replaced (read-only): the other shot's pair stays whole,
        // the job ending at its start.
        {"another shot's, read-only, overwrite", variant("serial2", [](Shot &s) { s.options.serial = "025021000999"; }),
         [](const QString &first) { QFile::setPermissions(first, QFile::ReadOwner); }, CR2_OptOverwrite, {1, 16},
         nullptr},
        // "Overwrite" refusing DNG #1 (a link) leaves DNG #2 alone too.
        {"a link, overwrite", QString(), [&](const QString &first) {
             ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), first));
         }, CR2_OptOverwrite, {1, 16}, nullptr},
    };
    int run = 0;
    for (const Case &c : cases) {
        const auto [out, first, second] = caseFolder(dir, ++run);
        if (!c.of.isEmpty() || !c.make) {
            ASSERT_TRUE(pairWritten(c.of.isEmpty() ? source : c.of, out)) << c.what;
            if (c.policy != CR2_OptOverwrite) {
                ASSERT_TRUE(QFile::remove(second)) << c.what;
            }
        }
        if (c.make)
            c.make(first);
        const QByteArray secondBefore = contentOf(second);

        QString log;
        const RunResult r = convertLogged({pairJob(c.by.isEmpty() ? source : c.by, out, c.policy, 0)}, log);

        ASSERT_EQ(r.finished, 1) << c.what;
        EXPECT_EQ(r.codes.at(0), c.codes) << c.what << "\n" << log.toStdString();
        const bool written = c.codes.back() == ProgressJobEnd;
        if (written) {
            EXPECT_TRUE(oracle::dcrawFrame(second).width > 0) << c.what;
        } else {
            EXPECT_EQ(contentOf(second), secondBefore) << c.what << ": DNG #2 left as it was";
            EXPECT_EQ(r.texts.at(0).back(), "IMG_0001-1.dng") << c.what;
        }
        if (c.reason) {
            EXPECT_TRUE(log.contains("gets no DNG #2 beside") && log.contains(c.reason))
                << c.what << ": " << log.toStdString();
        }
    }
}

// DNG #1 is written beside a DNG #2 that its job will not replace only when that DNG #2 is of the
// same shot; under "Overwrite" both targets are looked at before either is replaced, and a link or
// a file that cannot be replaced at DNG #2's ends the job at its start.
TEST(DngPairs, FirstDngOnlyBesideASecondOfTheSameShot)
{
    if (!oracle::haveTool("exiftool"))
        GTEST_SKIP() << "exiftool is needed";
    QTemporaryDir dir;
    const QString source = writeShot(dir.filePath("card1/IMG_0001.CR2"), shotA());
    const QString other = writeShot(dir.filePath("card2/IMG_0001.CR2"), shotB());
    const QString elsewhere = dir.filePath("elsewhere.dng");
    ASSERT_TRUE(QFile::copy(source, elsewhere));
    struct Case
    {
        const char *what;
        quint32 policy;
        QString pairOf;       // the source whose pair is there before the job
        bool firstRemoved;    // and its DNG #1 taken away
        std::function<void(const QString &second)> make; // what is put at DNG #2's path instead
        std::vector<int> codes;
        const char *reason; // what the debug log names
    };
    const auto replaced = [](const std::function<void(const QString &)> &put) {
        return [put](const QString &second) {
            ASSERT_TRUE(QFile::remove(second));
            put(second);
        };
    };
    const std::vector<int> skipped{1, 2, 3, 4, 7, 9, 5, 6, 16};
    const Case cases[] = {
        {"skip, another shot's DNG #2", CR2_OptSkipExisting, other, true, nullptr, {1, 2, 16}, "gets no DNG #1 beside"},
        {"no policy, another shot's DNG #2", 0, other, true, nullptr, {1, 2, 23}, "serial 025021000456 there"},
        {"skip, this shot's DNG #2", CR2_OptSkipExisting, source, true, nullptr, skipped, nullptr},
        {"no policy, this shot's DNG #2", 0, source, true, nullptr, {1, 2, 3, 4, 7, 9, 5, 6, 23}, nullptr},
        {"overwrite, DNG #2 a link", CR2_OptOverwrite, other, false,
         replaced([&](const QString &second) { ASSERT_TRUE(QFile::link(elsewhere, second)); }), {1, 16},
         "cannot be replaced: it is a symbolic link"},
        {"overwrite, DNG #2 a dangling link", CR2_OptOverwrite, other, false,
         replaced([&](const QString &second) { ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), second)); }), {1, 16},
         "cannot be replaced: it is a symbolic link"},
        {"overwrite, DNG #2 a pipe", CR2_OptOverwrite, other, false,
         replaced([](const QString &second) { ASSERT_EQ(::mkfifo(QFile::encodeName(second).constData(), 0644), 0); }),
         {1, 16}, "cannot be replaced: it is no regular file"},
        {"overwrite, DNG #2 a folder", CR2_OptOverwrite, other, false,
         replaced([](const QString &second) { ASSERT_TRUE(QDir().mkdir(second)); }), {1, 16},
         "cannot be replaced: it is no regular file"},
        {"overwrite, DNG #2 read-only", CR2_OptOverwrite, other, false,
         [](const QString &second) { ASSERT_TRUE(QFile::setPermissions(second, QFile::ReadOwner)); }, {1, 16},
         "cannot be replaced: it is read-only"},
    };
    int run = 0;
    for (const Case &c : cases) {
        const auto [out, first, second] = caseFolder(dir, ++run);
        ASSERT_TRUE(pairWritten(c.pairOf, out)) << c.what;
        if (c.firstRemoved) {
            ASSERT_TRUE(QFile::remove(first)) << c.what;
        }
        if (c.make)
            c.make(second);
        const QString firstBefore = stateOf(first), secondBefore = stateOf(second);

        QString log;
        const RunResult r = convertLogged({jobFor(source, out, Base | c.policy, 0)}, log);

        ASSERT_EQ(r.finished, 1) << c.what;
        EXPECT_EQ(r.codes.at(0), c.codes) << c.what << "\n" << log.toStdString();
        EXPECT_EQ(stateOf(second), secondBefore) << c.what << ": DNG #2 left as it was";
        if (c.codes.back() == ProgressAlreadyExists) {
            EXPECT_EQ(r.texts.at(0).back(), "IMG_0001-2.dng") << c.what;
        }
        if (c.codes.size() > 3) {
            EXPECT_EQ(shotsIn(out)["IMG_0001-1.dng"], shotA().identity()) << c.what;
            EXPECT_TRUE(pairsOfOneShot(shotsIn(out))) << c.what;
        } else {
            EXPECT_EQ(stateOf(first), firstBefore) << c.what << ": DNG #1 left as it was";
        }
        if (c.reason) {
            EXPECT_TRUE(log.contains(c.reason)) << c.what << ": " << log.toStdString();
        }
        QFile::setPermissions(second, QFile::ReadOwner | QFile::WriteOwner);
    }
}
