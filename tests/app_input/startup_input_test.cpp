// The start-up folder or files becoming the real window's input at its initialisation, and an
// analysis of generated raw files started from there through the real controller; the real
// program's own process set-up at its entry.

#include "app/analysis/analyze_window.h"
#include "app/app.h"
#include "app/files/files_list.h"
#include "app/preferences/settings.h"
#include "app/widgets/elided_label.h"
#include "app/widgets/splash.h"
#include "app/window/main_window.h"
#include "common/default_signal.h"
#include "common/event_loop.h"
#include "common/run_program.h"
#include "common/temp_settings.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileOpenEvent>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <csignal>
#include <memory>

namespace {

const QString kTools = QStringLiteral(OMBRELIX_TEST_TOOLS_DIR);

OMBR_App *theApp()
{
    return static_cast<OMBR_App *>(QCoreApplication::instance());
}

bool rawfixture(const QStringList &args)
{
    QProcess p;
    p.start(kTools + QStringLiteral("/rawfixture"), args);
    return waitForProgramEnd(p) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A window built on its own settings store, its start-up values given by desktop open requests
// before it is initialised, as the command line gives them before it exists.
struct StartupFixture : ::testing::Test {
    TempSettingsStore settings;
    QTemporaryDir dir;
    qint64 now = 1700000000000;
    std::unique_ptr<OMBR_MainWindow> w;

    void SetUp() override
    {
        clearStartupArguments();
        theApp()->gate = OMBR_OpenRequestGate();
        theApp()->clock = [this]() { return now; };
    }
    void TearDown() override
    {
        if (w)
            w->analyzeWindow->hide();
        w.reset();
        theApp()->setWindow(nullptr);
        clearStartupArguments();
        theApp()->clock = &QDateTime::currentMSecsSinceEpoch;
    }
    QString make(const QString &name, bool folder = false)
    {
        const QString path = dir.filePath(name);
        if (folder) {
            QDir().mkpath(path);
        } else {
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        }
        return path;
    }
    void buildWindow()
    {
        w = std::make_unique<OMBR_MainWindow>(false);
        w->resize(1600, 900); // wide enough that the location labels show short paths whole
        theApp()->setWindow(w.get());
    }
    void openFromDesktop(const QString &path)
    {
        now += 2001;
        QFileOpenEvent e(path);
        QCoreApplication::sendEvent(theApp(), &e);
    }
    // What main does once the window is built: show it and post the start event.
    bool start()
    {
        w->show();
        QCoreApplication::postEvent(w.get(), new OMBR_StartEvent);
        return processEventsUntil([this] { return w->initialized == 1; }, 5000);
    }
};

} // namespace

TEST_F(StartupFixture, StartupInputReplacesTheRestoredOne)
{
    const QString restored = make(QStringLiteral("restored"), true);
    const QString folder = make(QStringLiteral("given"), true);
    const QString a = make(QStringLiteral("a.CR2")), b = make(QStringLiteral("b.cr3")), c = make(QStringLiteral("c.CR2"));
    struct Case {
        const char *name;
        QStringList opens;
        QString folder;
        QStringList files;
        QString label;
    };
    const Case cases[] = {
        {"nothing given", {}, restored, {}, QDir::toNativeSeparators(restored)},
        {"a folder", {folder}, folder, {}, QDir::toNativeSeparators(folder)},
        {"three files", {a, b, c}, QString(), {a, b, c},
         QStringLiteral("%1 and 2 other file(s)").arg(QDir::toNativeSeparators(a))},
        {"files and a folder", {a, folder, b}, folder, {}, QDir::toNativeSeparators(folder)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        {
            OMBR_Settings store;
            store.clear();
            store.setValue(QStringLiteral("InputFolder"), restored);
            store.setValue(QStringLiteral("recurseFolders"), true);
            store.setValue(QStringLiteral("preserveFolderStructure"), true);
        }
        buildWindow();
        for (const QString &path : k.opens)
            openFromDesktop(path);
        EXPECT_TRUE(w->inputFiles.isEmpty()); // held back until the window is initialised
        ASSERT_TRUE(start());
        EXPECT_EQ(w->inputFolder, k.folder);
        EXPECT_EQ(w->inputFiles, k.files);
        EXPECT_EQ(w->inputLocationLabel->text(), k.label);
        const bool fileList = !k.files.isEmpty();
        EXPECT_EQ(w->recurseCheck->isEnabled(), !fileList);
        if (fileList) {
            EXPECT_FALSE(w->preserveStructureCheck->isEnabled());
        }
        // The ticks stay as restored.
        EXPECT_TRUE(w->recurseCheck->isChecked());
        EXPECT_TRUE(w->preserveStructureCheck->isChecked());
        EXPECT_TRUE(startupFolder().isEmpty());
        EXPECT_TRUE(startupFiles().isEmpty());
        // The input waits for the user.
        EXPECT_FALSE(w->analyzeWindow->isVisible());
        EXPECT_EQ(w->filesModel->rowCount(), 0);
        TearDown();
    }
}

TEST_F(StartupFixture, AnalyzeOnTheStartupFolderShowsEachFilesState)
{
    const QString in = make(QStringLiteral("In"), true);
    QDir().mkpath(in + QStringLiteral("/sub"));
    ASSERT_TRUE(rawfixture({QStringLiteral("cr2"), in + QStringLiteral("/dual.CR2")}));
    ASSERT_TRUE(rawfixture({QStringLiteral("cr3"), in + QStringLiteral("/sub/dual.cr3")}));
    ASSERT_TRUE(rawfixture({QStringLiteral("cr2"), in + QStringLiteral("/single.CR2"), QStringLiteral("--frames"),
                            QStringLiteral("1")}));
    ASSERT_TRUE(rawfixture({QStringLiteral("cr2"), in + QStringLiteral("/old.CR2"), QStringLiteral("--model"),
                            QStringLiteral("EOS 350D")}));
    // Cut short inside its header.
    QFile whole(in + QStringLiteral("/dual.CR2"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    QFile cut(in + QStringLiteral("/damaged.CR2"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(whole.read(300));
    cut.close();
    make(QStringLiteral("In/notes.txt"));

    buildWindow();
    openFromDesktop(in);
    ASSERT_TRUE(start());
    ASSERT_EQ(w->inputFolder, in);
    w->recurseCheck->setChecked(true);

    QTest::mouseClick(w->analyzeButton, Qt::LeftButton);
    OMBR_AnalyzeWindow *a = w->analyzeWindow;
    ASSERT_TRUE(processEventsUntil([a] { return a->resultLabel->text().endsWith(QStringLiteral(" found")); }, 60000));
    EXPECT_TRUE(a->isVisible());
    EXPECT_TRUE(a->resultLabel->text().startsWith(QStringLiteral("5 files processed in "))) << a->resultLabel->text().toStdString();
    EXPECT_TRUE(a->resultLabel->text().endsWith(QStringLiteral(", 2 DualPixel RAW files found")));

    struct Row {
        QString file;
        QString state;
        QString camera;
        bool eligible;
    };
    const Row rows[] = {
        {QStringLiteral("dual.CR2"), QStringLiteral("DualPixel RAW"), QStringLiteral("Canon EOS 5D Mark IV (025021000123)"), true},
        {QStringLiteral("dual.cr3"), QStringLiteral("DualPixel RAW"), QStringLiteral("Canon EOS R5"), true},
        {QStringLiteral("single.CR2"), QStringLiteral("Not DualPixelRaw"), QStringLiteral("Canon EOS 5D Mark IV"), false},
        {QStringLiteral("old.CR2"), QStringLiteral("Unsupported camera"), QStringLiteral("Canon EOS 350D"), false},
        {QStringLiteral("damaged.CR2"), QStringLiteral("Error"), QString(), false},
    };
    OMBR_FilesList *m = w->filesModel;
    ASSERT_EQ(m->rowCount(), 5);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.file.toStdString());
        int row = -1;
        for (int i = 0; i < m->rowCount(); ++i)
            if (m->data(m->index(i, 1)).toString() == r.file)
                row = i;
        ASSERT_GE(row, 0);
        EXPECT_EQ(m->data(m->index(row, 3)).toString(), r.state);
        EXPECT_TRUE(m->data(m->index(row, 4)).toString().startsWith(r.camera)) << m->data(m->index(row, 4)).toString().toStdString();
        EXPECT_EQ(m->data(m->index(row, 0), Qt::CheckStateRole).isValid(), r.eligible);
        EXPECT_EQ(m->data(m->index(row, 2)).toString(), QString());
    }
    EXPECT_TRUE(a->convertAllButton->isEnabled());
}

TEST_F(StartupFixture, InitialisationCapsTheSizeAndHidesTheSplashLater)
{
    w = std::make_unique<OMBR_MainWindow>(true);
    theApp()->setWindow(w.get());
    EXPECT_TRUE(w->splash->isVisible());
    w->show();
    // Small enough for the screen at the default position, so that the size is the one asked for.
    w->resize(642, 482);
    ASSERT_EQ(w->size(), QSize(642, 482));
    ASSERT_TRUE(start());
    ASSERT_EQ(w->size(), QSize(642, 482));
    // Up to a quarter larger, halves rounded up: 642 x 482 gives 803 x 603 (802.5 x 602.5).
    EXPECT_EQ(w->maximumSize(), QSize(803, 603));
    EXPECT_TRUE(w->splash->isVisible());
    EXPECT_TRUE(processEventsUntil([this] { return !w->splash->isVisible(); }, 3000));
}

// The real program ignores SIGXFSZ from its entry, so that a write past a file-size limit fails
// and is reported instead of ending it: looked at in the running program once its application
// object has read the arguments, which comes after the entry's set-up. The program starts with
// SIGXFSZ at its default, as from a shell, not ignored as this test process has it.
TEST(ProgramEntry, TheProgramIgnoresTheFileSizeSignal)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    ProcessWithDefaultSignals program({SIGXFSZ});
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(OMBRELIX_PROGRAM), {home.filePath(QStringLiteral("missing.CR2"))});
    ASSERT_TRUE(program.waitForStarted());
    QByteArray said;
    while (!said.contains("Not file/not folder/not readable") && program.state() == QProcess::Running
           && program.waitForReadyRead(120000))
        said += program.readAll();
    ASSERT_TRUE(said.contains("Not file/not folder/not readable")) << said.toStdString();
    QFile status(QStringLiteral("/proc/%1/status").arg(program.processId()));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    QByteArray ignored;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("SigIgn:"))
            ignored = line.mid(7).trimmed();
    status.close();
    program.terminate();
    if (!program.waitForFinished(120000))
        program.kill();
    program.waitForFinished();
    bool ok = false;
    const qulonglong mask = ignored.toULongLong(&ok, 16);
    ASSERT_TRUE(ok) << ignored.toStdString();
    EXPECT_TRUE(mask & (1ULL << (SIGXFSZ - 1))) << "SigIgn " << ignored.toStdString();
}
