/*
 * Checks how paths reach the program, from the command line through collectStartupArguments and
 * from the system as QFileOpenEvent. Open events pass a gate that drops requests coming too soon
 * after another. What gets through is kept as start-up values until the window is initialised, and
 * goes to the window after that. The gate, the clock and the start-up values outlive a single
 * test, so OpenFixture resets them around each one.
 */
#include "app/app.h"
#include "app/widgets/splash.h"
#include "app/window/main_window.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileOpenEvent>
#include <QCheckBox>
#include <QTemporaryDir>
#include <memory>
#include <gtest/gtest.h>

namespace {

// The cast holds because this program's main creates an OMBR_App as its application object.
OMBR_App *theApp()
{
    return static_cast<OMBR_App *>(QCoreApplication::instance());
}

// Temporary folders and files to name on a command line or in open requests.
struct Paths {
    // Has to stay the first member: the paths below are initialised in order of declaration, and
    // make() already uses dir.
    QTemporaryDir dir;
    QString folder1 = make(QStringLiteral("f1"), true);
    QString folder2 = make(QStringLiteral("f2"), true);
    QString fileA = make(QStringLiteral("a.CR2"), false);
    QString fileB = make(QStringLiteral("notes.txt"), false);
    QString missing = dir.filePath(QStringLiteral("gone.cr3"));

    QString make(const QString &name, bool folder)
    {
        const QString path = dir.filePath(name);
        if (folder) {
            QDir().mkpath(path);
        } else {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
        }
        return path;
    }
};

// A fresh gate, no window, empty start-up values and a clock the test moves.
struct OpenFixture : ::testing::Test {
    qint64 now = 1700000000000;
    void SetUp() override
    {
        clearStartupArguments();
        theApp()->gate = OMBR_OpenRequestGate();
        theApp()->clock = [this]() { return now; };
    }
    void TearDown() override
    {
        clearStartupArguments();
        // The test's clock captures this fixture, so the real one is put back before the fixture
        // is destroyed.
        theApp()->clock = &QDateTime::currentMSecsSinceEpoch;
    }
    void open(const QString &path)
    {
        // sendEvent delivers the event before it returns, so its effects can be checked straight
        // after open().
        QFileOpenEvent e(path);
        EXPECT_TRUE(QCoreApplication::sendEvent(theApp(), &e));
    }
};

} // namespace

TEST(StartupArguments, FirstFolderWinsElseFilesInOrder)
{
    Paths p;
    const QString relative = QDir::current().relativeFilePath(p.fileA);
    const QString native = QDir::toNativeSeparators(p.fileB);
    struct Case {
        QStringList args;
        QString folder;
        QStringList files;
    };
    // One folder is enough to drop all files, even those named before it. Missing paths and
    // options are skipped. A relative path is kept as written, while native separators are turned
    // into Qt's forward slashes.
    const Case cases[] = {
        {{}, QString(), {}},
        {{p.folder1, p.folder2}, p.folder1, {}},
        {{p.fileA, p.folder2, p.folder1}, p.folder2, {}},
        {{p.fileB, p.missing, p.fileA}, QString(), {p.fileB, p.fileA}},
        {{p.missing, QStringLiteral("--style=fusion")}, QString(), {}},
        {{native}, QString(), {p.fileB}},
        {{relative}, QString(), {relative}},
    };
    for (const Case &c : cases) {
        const StartupArguments got = collectStartupArguments(c.args);
        EXPECT_EQ(got.folder, c.folder) << c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(got.files, c.files) << c.args.join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(OpenFixture, QuietPeriodsBeforeTheWindowIsInitialised)
{
    Paths p;
    struct Step { qint64 afterMs; QString path; };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        QString folder;
        QStringList files;
    };
    // A folder is held back only by an earlier folder, a file by an earlier file or folder, and
    // the wait must exceed 2000 ms. In "ignored file restarts" the third file comes 3000 ms after
    // the first but 1500 ms after the ignored second, so it is ignored too.
    const Case cases[] = {
        {"file after file", {{0, p.fileA}, {1500, p.fileB}}, QString(), {p.fileA}},
        {"file after folder", {{0, p.folder1}, {1500, p.fileA}}, p.folder1, {}},
        {"folder after file", {{0, p.fileA}, {1500, p.folder1}}, p.folder1, {p.fileA}},
        {"folder after folder", {{0, p.folder1}, {1500, p.folder2}}, p.folder1, {}},
        {"exactly 2000 ms", {{0, p.fileA}, {2000, p.fileB}}, QString(), {p.fileA}},
        {"2001 ms", {{0, p.fileA}, {2001, p.fileB}}, QString(), {p.fileA, p.fileB}},
        {"folder 2001 ms after folder replaces it", {{0, p.folder1}, {2001, p.folder2}}, p.folder2, {}},
        // An ignored file still restarts the file period.
        {"ignored file restarts", {{0, p.fileA}, {1500, p.fileB}, {1500, p.fileB}}, QString(), {p.fileA}},
        // A path that names nothing is taken as a file, untested.
        {"missing path", {{0, p.missing}}, QString(), {p.missing}},
    };
    for (const Case &c : cases) {
        // Gives each case a new gate and empty start-up values; gtest itself calls SetUp just once
        // for the whole test.
        SetUp();
        for (const Step &s : c.steps) {
            now += s.afterMs;
            open(s.path);
        }
        EXPECT_EQ(startupFolder(), c.folder) << c.name;
        EXPECT_EQ(startupFiles(), c.files) << c.name;
    }
}

TEST_F(OpenFixture, AfterInitialisationRequestsGoToTheWindowWhileItLives)
{
    Paths p;
    auto w = std::make_unique<OMBR_MainWindow>(false);
    theApp()->setWindow(w.get());

    // Before initialisation the window only loses its splash.
    w->splash->show();
    open(p.fileB);
    EXPECT_FALSE(w->splash->isVisible());
    EXPECT_EQ(startupFiles(), QStringList{p.fileB});
    EXPECT_TRUE(w->inputFiles.isEmpty());
    // Emptied so that the later checks can show that requests no longer end up here.
    clearStartupArguments();

    w->initialized = 1;
    // 2001 ms is just past the quiet period, so the gate does not hold this request back. The same
    // step before the later requests leaves the running scan as the only reason for a refusal.
    now += 2001;
    open(p.folder1);
    EXPECT_EQ(w->inputFolder, p.folder1);
    EXPECT_TRUE(w->recurseCheck->isEnabled());
    now += 2001;
    open(p.fileA);
    EXPECT_EQ(w->inputFiles, QStringList{p.fileA});
    EXPECT_EQ(w->inputFolder, p.folder1); // a file joins the list, nothing else changes
    EXPECT_TRUE(startupFolder().isEmpty());
    EXPECT_TRUE(startupFiles().isEmpty());

    // While a folder scan lets events in, open requests are refused.
    w->scanRunning = true;
    now += 2001;
    open(p.folder2);
    now += 2001;
    open(p.fileB);
    EXPECT_EQ(w->inputFolder, p.folder1);
    EXPECT_EQ(w->inputFiles, QStringList{p.fileA});
    w->scanRunning = false;

    // Once the window is gone a request does nothing at all.
    w.reset();
    now += 5000;
    open(p.folder2);
    now += 5000;
    open(p.fileB);
    EXPECT_TRUE(startupFolder().isEmpty());
    EXPECT_TRUE(startupFiles().isEmpty());
    // The application object is shared, so the next test should find no window set.
    theApp()->setWindow(nullptr);
}
