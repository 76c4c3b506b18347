// Two programs write DNG pairs into one folder at once, held at a stage of their writes: under
// "Overwrite", and through two spellings of one exFAT folder, no pair is of two shots.

#include "pairs_support.h"

using namespace pairs;
using namespace shots;

// Two programs convert two cards' IMG_0001.CR2 into one folder under "Overwrite". One is held
// after its DNG #1 is named, or with its DNG #2 complete and not yet named, while the other writes
// whole pairs: one, or on a fresh ext4 three of three more shots one after another, where a
// later DNG #1 would take the held DNG #1's inode number were it freed. The held one names no
// DNG #2 beside another's DNG #1 and ends with 16.
TEST(DngPairs, TwoProcessesUnderOverwriteNeverMixAPair)
{
    if (!oracle::haveTool("exiftool"))
        GTEST_SKIP() << "exiftool is needed";
    QTemporaryDir dir;
    const QString heldSource = writeShot(dir.filePath("card1/IMG_0001.CR2"), shotA());
    std::string notTried;
    std::vector<Shot> others{shotB(), shotB(), shotB()};
    others[1].options.seed = 5;
    others[1].options.serial = "025021000457";
    others[2].options.seed = 6;
    others[2].options.serial = "025021000458";
    QStringList otherSources;
    for (size_t i = 0; i < others.size(); ++i)
        otherSources << writeShot(dir.filePath(QStringLiteral("card%1/IMG_0001.CR2").arg(i + 2)), others[i]);
    struct Case
    {
        const char *hold;
        int pairs; // whole pairs written meanwhile, of the other shots in turn
        bool freshExt4;
    };
    const Case cases[] = {{"named/1", 1, false}, {"synced/2", 1, false}, {"named/1", 3, true}};
    LoopMount ext4("ext4");
    int run = 0;
    for (const Case &c : cases) {
        const std::string what = std::string(c.hold) + ", " + std::to_string(c.pairs) + " pairs meanwhile";
        if (c.freshExt4 && !ext4.mounted()) {
            notTried = what + ": no ext4 could be mounted here: " + ext4.why().toStdString();
            continue;
        }
        const QString out = (c.freshExt4 ? ext4.path() : dir.path()) + QStringLiteral("/out-%1").arg(++run);
        ASSERT_TRUE(QDir().mkpath(out));
        const QString release = dir.filePath(QStringLiteral("release-%1").arg(run));
        const QString result = dir.filePath(QStringLiteral("result-%1").arg(run));
        const pid_t child = startChild(
            "DngPairsChild.Run",
            {"PAIRS_SOURCE=" + heldSource.toStdString(), "PAIRS_OUT=" + out.toStdString(),
             "PAIRS_POLICY=" + std::to_string(CR2_OptOverwrite), "PAIRS_RESULT=" + result.toStdString(),
             "OMBRELIX_TEST_WRITE_HOLD=" + std::string(c.hold) + ":" + release.toStdString()});
        int status = 0;
        bool ended = false;
        waitUntil([&] { return QFile::exists(release + ".held") || (ended = childEnded(child, &status)); }, 120000);
        ASSERT_TRUE(QFile::exists(release + ".held")) << what << ": the child was not held, status " << status;

        struct stat heldFirst;
        const bool firstThere = ::stat(QFile::encodeName(out + "/IMG_0001-1.dng").constData(), &heldFirst) == 0;
        bool numberBack = false;
        for (int i = 0; i < c.pairs; ++i) {
            const RunResult r = convert({jobFor(otherSources[i], out, Base | CR2_OptOverwrite, 1)}, 1);
            EXPECT_EQ(r.codes.at(1).back(), ProgressJobEnd) << what << ", pair " << i;
            struct stat st;
            numberBack = numberBack
                || (firstThere && ::stat(QFile::encodeName(out + "/IMG_0001-1.dng").constData(), &st) == 0
                    && st.st_ino == heldFirst.st_ino);
        }
        if (numberBack)
            std::cout << what << ": a later DNG #1 took the held one's inode number\n";
        QFile(release).open(QIODevice::WriteOnly);
        status = waitForChild(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << ": status " << status;

        const QStringList reports = QString::fromUtf8(contentOf(result)).split('\n');
        EXPECT_EQ(reports.filter(QRegularExpression(QStringLiteral("^%1 ").arg(ProgressDone2))), QStringList()) << what;
        EXPECT_EQ(reports.last(), QStringLiteral("%1 IMG_0001-1.dng").arg(ProgressAlreadyExists)) << what;
        std::map<QString, QString> found = shotsIn(out);
        EXPECT_EQ(entriesOf(out), (QStringList{"IMG_0001-1.dng", "IMG_0001-2.dng"})) << what;
        EXPECT_EQ(found["IMG_0001-1.dng"], others[size_t(c.pairs - 1)].identity()) << what;
        EXPECT_EQ(found["IMG_0001-2.dng"], others[size_t(c.pairs - 1)].identity()) << what;
    }
    if (!notTried.empty())
        GTEST_SKIP() << notTried;
}

// Two programs write a pair each into one exFAT folder, one through "OUT", the other through
// "out", while the folder lists itself as "Out". The first is held with a DNG's temporary open
// while the second cleans the folder and writes its pair: the second leaves the live temporary,
// and both pairs are written whole, each of its shot.
TEST(DngPairs, TwoProgramsThroughTwoSpellingsOfOneFolder)
{
    if (!oracle::haveTool("exiftool"))
        GTEST_SKIP() << "exiftool is needed";
    LoopMount exfat("exfat", 64);
    if (!exfat.mounted())
        GTEST_SKIP() << "exFAT could not be mounted here: " << exfat.why().toStdString();
    QTemporaryDir dir;
    const QString heldSource = writeShot(dir.filePath("card1/IMG_0001.CR2"), shotA());
    const QString otherSource = writeShot(dir.filePath("card2/IMG_0002.CR2"), shotB());
    const std::vector<int> written{1, 2, 3, 4, 7, 9, 5, 6, 8, 10, 11};
    int run = 0;
    for (const char *hold : {"opened/1", "written/2"}) {
        const QString folder = exfat.path() + QStringLiteral("/Out%1").arg(++run);
        ASSERT_TRUE(QDir().mkpath(folder)) << hold;
        const QString release = dir.filePath(QStringLiteral("release-%1").arg(run));
        const QString result = dir.filePath(QStringLiteral("result-%1").arg(run));
        const pid_t child = startChild(
            "DngPairsChild.Run",
            {"PAIRS_SOURCE=" + heldSource.toStdString(), "PAIRS_OUT=" + (exfat.path() + QStringLiteral("/OUT%1").arg(run)).toStdString(),
             "PAIRS_RESULT=" + result.toStdString(), "OMBRELIX_TEST_WRITE_HOLD=" + std::string(hold) + ":" + release.toStdString()});
        int status = 0;
        waitUntil([&] { return QFile::exists(release + ".held") || childEnded(child, &status); }, 120000);
        ASSERT_TRUE(QFile::exists(release + ".held")) << hold << ": the child was not held, status " << status;

        const RunResult r = convert({jobFor(otherSource, exfat.path() + QStringLiteral("/out%1").arg(run), Base | CR2_OptSkipExisting, 1)}, 1);
        EXPECT_EQ(r.codes.at(1), written) << hold;
        QFile(release).open(QIODevice::WriteOnly);
        status = waitForChild(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << hold << ": status " << status;

        const QStringList reports = QString::fromUtf8(contentOf(result)).split('\n');
        QStringList codes;
        for (const QString &line : reports)
            codes << line.section(' ', 0, 0);
        EXPECT_EQ(codes.join(' ').toStdString(), "1 2 3 4 7 9 5 6 8 10 11") << hold << ": " << reports.join(", ").toStdString();
        std::map<QString, QString> found = shotsIn(folder);
        EXPECT_EQ(entriesOf(folder), (QStringList{"IMG_0001-1.dng", "IMG_0001-2.dng", "IMG_0002-1.dng", "IMG_0002-2.dng"}))
            << hold << ": " << listed(found);
        EXPECT_EQ(found["IMG_0001-1.dng"], shotA().identity()) << hold;
        EXPECT_EQ(found["IMG_0001-2.dng"], shotA().identity()) << hold;
        EXPECT_EQ(found["IMG_0002-1.dng"], shotB().identity()) << hold;
        EXPECT_EQ(found["IMG_0002-2.dng"], shotB().identity()) << hold;
    }
}
