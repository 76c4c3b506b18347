#include "app/analysis/analyze_window.h"
#include "app/files/files_list.h"
#include "app/log/debug_log.h"
#include "app/widgets/elided_label.h"
#include "app/widgets/message_dialog.h"
#include "app/window/main_window.h"
#include "common/event_loop.h"
#include "common/modal.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QMutexLocker>
#include <QTextCodec>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

QStringList sorted(QStringList list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// Sends a drop of urls to the window, proposed as a move; returns the event's outcome.
Qt::DropAction drop(OMBR_MainWindow &w, const QList<QUrl> &urls, bool *accepted)
{
    QMimeData mime;
    mime.setUrls(urls);
    QDropEvent e(QPointF(10, 10), Qt::MoveAction | Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    e.setDropAction(Qt::MoveAction);
    // Straight to the window's handlers: the application delivers a drop only to the target of
    // a drag it runs itself.
    static_cast<QObject &>(w).event(&e);
    *accepted = e.isAccepted();
    return e.dropAction();
}

// Returns once every event posted before the call has been delivered, so that a queued reaction
// would have run by then (a modal dialog it opens has been answered and closed).
void deliverPostedEvents()
{
    bool reached = false;
    QMetaObject::invokeMethod(qApp, [&reached] { reached = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(processEventsUntil([&reached] { return reached; }));
}

// Answers with OK every message box that opens while it lives, and counts them. Unlike a
// ModalAnswer it stops with its scope, so it never answers the box of a later test.
struct BoxCloser {
    QTimer timer;
    int shown = 0;
    BoxCloser()
    {
        QObject::connect(&timer, &QTimer::timeout, [this]() {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                ++shown;
                box->button(QMessageBox::Ok)->click();
            }
        });
        timer.start(10);
    }
};

struct WindowFixture : ::testing::Test {
    QTemporaryDir dir;
    OMBR_MainWindow w{false};

    // Wide enough that the location labels show short paths whole.
    void SetUp() override
    {
        w.resize(1600, 900);
        w.show();
    }

    QString path(const QString &name) const { return dir.filePath(name); }
};

} // namespace

TEST_F(WindowFixture, DropsSetTheInputAndTheCheckBoxes)
{
    const QString folderA = path(QStringLiteral("A")), folderB = path(QStringLiteral("B"));
    QDir().mkpath(folderA);
    QDir().mkpath(folderB);
    const QString jpg = path(QStringLiteral("x.jpg")), cr2 = path(QStringLiteral("y.CR2"));
    touch(jpg);
    touch(cr2);
    const QUrl web(QStringLiteral("https://example.org/photo.cr2"));
    const QUrl gone = QUrl::fromLocalFile(path(QStringLiteral("deleted.cr3")));
    auto local = [](const QString &p) { return QUrl::fromLocalFile(p); };

    struct Case {
        const char *name;
        QList<QUrl> urls;
        QString folder;      // expected input folder, or
        QStringList files;   // expected input files
        bool changes;
    };
    const Case cases[] = {
        {"two folders", {local(folderA), local(folderB)}, folderA, {}, true},
        {"file then folder", {local(jpg), local(folderB)}, folderB, {}, true},
        {"files in drop order", {local(cr2), gone, local(jpg)}, QString(), {cr2, jpg}, true},
        {"web links only", {web}, QString(), {}, false},
        {"web link and a file", {web, local(cr2)}, QString(), {cr2}, true},
        {"deleted file only", {gone}, QString(), {}, false},
        {"no URLs", {}, QString(), {}, false},
    };
    for (const Case &c : cases) {
        w.inputFolder = QStringLiteral("/before");
        w.inputFiles.clear();
        w.recurseCheck->setEnabled(true);
        w.recurseCheck->setChecked(true);
        w.preserveStructureCheck->setEnabled(true);
        bool accepted = false;
        EXPECT_EQ(drop(w, c.urls, &accepted), Qt::CopyAction) << c.name;
        EXPECT_TRUE(accepted) << c.name;
        if (!c.changes) {
            EXPECT_EQ(w.inputFolder, QStringLiteral("/before")) << c.name;
            EXPECT_TRUE(w.inputFiles.isEmpty()) << c.name;
            continue;
        }
        EXPECT_EQ(w.inputFolder, c.folder) << c.name;
        EXPECT_EQ(w.inputFiles, c.files) << c.name;
        const bool folder = !c.folder.isEmpty();
        EXPECT_EQ(w.recurseCheck->isEnabled(), folder) << c.name;
        EXPECT_EQ(w.preserveStructureCheck->isEnabled(), folder) << c.name;
        EXPECT_TRUE(w.recurseCheck->isChecked()) << c.name;
    }

    // A folder after a file list enables "Recurse subfolders" only.
    w.filesDropped({cr2});
    w.folderDropped(folderA);
    EXPECT_TRUE(w.recurseCheck->isEnabled());
    EXPECT_FALSE(w.preserveStructureCheck->isEnabled());
    EXPECT_TRUE(w.inputFiles.isEmpty());
    EXPECT_EQ(w.inputLocationLabel->text(), QDir::toNativeSeparators(folderA));
    w.filesDropped({cr2, jpg});
    EXPECT_TRUE(w.inputLocationLabel->text().endsWith(QStringLiteral(" and 1 other file(s)")))
        << w.inputLocationLabel->text().toStdString();
    // Empty arguments change nothing.
    w.folderDropped(QString());
    w.filesDropped({});
    EXPECT_EQ(w.inputFiles, (QStringList{cr2, jpg}));
}

TEST_F(WindowFixture, DragEnterWantsAUriList)
{
    for (bool uris : {false, true}) {
        QMimeData mime;
        if (uris)
            mime.setUrls({QUrl::fromLocalFile(dir.path())});
        else
            mime.setText(QStringLiteral("plain text"));
        QDragEnterEvent e(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        e.setAccepted(false);
        QCoreApplication::sendEvent(&w, &e);
        EXPECT_EQ(e.isAccepted(), uris);
    }
}

TEST_F(WindowFixture, ScanMatchesRawSuffixesWithoutCaseAndFollowsRecursion)
{
    for (const char *name : {"IMG_0001.CR2", "img.cr3", "B.Cr2", "img.cr2.bak", "img.dng", ".x.cr2",
                             "y.cr3/inside.cr2", "sub/deep.CR3", ".hidden/h.cr2"})
        touch(path(QLatin1String(name)));
    w.inputFolder = dir.path();
    struct Case { bool recurse; QStringList found; };
    const Case cases[] = {
        {false, {path("B.Cr2"), path("IMG_0001.CR2"), path("img.cr3")}},
        // The iterator enters hidden folders too; only hidden files are passed over.
        {true, {path("B.Cr2"), path("IMG_0001.CR2"), path("img.cr3"), path("sub/deep.CR3"), path("y.cr3/inside.cr2"),
                path(".hidden/h.cr2")}},
    };
    for (const Case &c : cases) {
        w.recurseCheck->setChecked(c.recurse);
        bool cancelled = false;
        EXPECT_EQ(sorted(w.scanInputFiles(cancelled)).join(QLatin1Char('\n')).toStdString(),
                  sorted(c.found).join(QLatin1Char('\n')).toStdString());
        EXPECT_FALSE(cancelled);
    }

    // An explicit file list is the input as it stands; a folder that is no folder gives nothing.
    const QStringList given{QStringLiteral("/nowhere/a.jpg"), QStringLiteral("/nowhere/a.jpg")};
    w.inputFiles = given;
    bool cancelled = false;
    EXPECT_EQ(w.scanInputFiles(cancelled), given);
    w.inputFiles.clear();
    for (const QString &folder : {QString(), path("missing"), path("img.dng")}) {
        w.inputFolder = folder;
        EXPECT_TRUE(w.scanInputFiles(cancelled).isEmpty());
        EXPECT_FALSE(cancelled);
    }
}

TEST_F(WindowFixture, ScanDialogAppearsAfterTheDelayAndEveryWayOutOfItStopsTheScan)
{
    for (int i = 0; i < 12; ++i)
        touch(path(QStringLiteral("IMG_%1.CR2").arg(i)));
    w.inputFolder = dir.path();
    w.recurseCheck->setChecked(false);

    // Each reading of the clock is 500 ms later: the dialog comes at the third entry
    // (1500 ms), not at the second (exactly 1000 ms), and the clock is read no more.
    qint64 now = 0;
    int readings = 0;
    int readingsWithDialog = 0;
    w.clock = [&]() {
        ++readings;
        if (w.findChild<OMBR_MessageDialog *>())
            ++readingsWithDialog;
        return (now += 500) - 500;
    };
    bool cancelled = false;
    EXPECT_EQ(w.scanInputFiles(cancelled).size(), 12);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(readings, 4);
    EXPECT_EQ(readingsWithDialog, 0);
    EXPECT_EQ(w.findChild<OMBR_MessageDialog *>(), nullptr);

    // Cancel, Escape or the close button of the dialog, and "Quit" (button, menu or the window's
    // own close) during the scan, end it with nothing found; no analysis follows and no warning.
    enum Way { Nothing, CancelPress, Escape, DialogClose, QuitButton, QuitAction, WindowClose };
    struct Case {
        const char *name;
        Way way;
    };
    const Case cases[] = {
        {"nothing done", Nothing},         {"Cancel pressed", CancelPress},  {"Escape", Escape},
        {"dialog closed", DialogClose},     {"Quit button", QuitButton},      {"Quit in the menu", QuitAction},
        {"main window closed", WindowClose},
    };
    const auto act = [&](Way way) {
        auto *d = w.findChild<OMBR_MessageDialog *>();
        switch (way) {
        case Nothing: break;
        case CancelPress: QTest::mousePress(d->cancelButton, Qt::LeftButton); break;
        case Escape: QTest::keyClick(d, Qt::Key_Escape); break;
        case DialogClose: d->close(); break;
        case QuitButton: w.quitButton->click(); break;
        case QuitAction: w.actions.value(QStringLiteral("ExitProgram"))->trigger(); break;
        case WindowClose: w.close(); break;
        }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool stops = c.way != Nothing;
        // Once through the scan itself, then through "Analyze".
        for (const bool throughAnalyze : {false, true}) {
            SCOPED_TRACE(throughAnalyze ? "Analyze" : "scan");
            w.show();
            w.filesModel->setFiles({path("earlier.CR2")});
            w.analyzeWindow->hide();
            now = 0;
            QString firstLabel;
            QTimer actor;
            bool acted = false;
            QObject::connect(&actor, &QTimer::timeout, [&]() {
                if (acted || !w.findChild<OMBR_MessageDialog *>())
                    return;
                acted = true;
                firstLabel = w.findChild<OMBR_MessageDialog *>()->pathLabel->text();
                act(c.way);
            });
            actor.start(0);
            const BoxCloser boxes;
            if (throughAnalyze) {
                w.analyzeButton->click();
                EXPECT_EQ(w.analyzeWindow->isVisible(), !stops);
                EXPECT_EQ(w.filesModel->rowCount(), stops ? 1 : 12);
                if (!stops) {
                    EXPECT_TRUE(processEventsUntil([&] { return w.analysedRows == 12; }));
                    w.analyzeWindow->close();
                }
            } else {
                cancelled = false;
                EXPECT_EQ(w.scanInputFiles(cancelled).size(), stops ? 0 : 12);
                EXPECT_EQ(cancelled, stops);
            }
            EXPECT_EQ(boxes.shown, 0);
            EXPECT_TRUE(acted);
            EXPECT_TRUE(firstLabel.startsWith(QDir::toNativeSeparators(dir.path()).left(4))) << firstLabel.toStdString();
            EXPECT_EQ(w.findChild<OMBR_MessageDialog *>(), nullptr);
            const bool quits = c.way == QuitButton || c.way == QuitAction || c.way == WindowClose;
            EXPECT_EQ(w.isVisible(), !quits);
            EXPECT_FALSE(w.scanRunning);
        }
    }
}

TEST_F(WindowFixture, RefusedStartsShowTheirWarning)
{
    QTemporaryDir empty;
    touch(path("notes.txt"));
    const QString file = path("notes.txt");
    struct Case {
        const char *name;
        QString inputFolder;
        int destination;
        QString outputFolder;
        bool recurse;
        const char *title;
        QString text;
    };
    const Case cases[] = {
        {"no input, no output folder either", QString(), 1, QString(), false, "Nothing to process",
         QStringLiteral("No input folder specified, nothing to do")},
        {"output folder not set", empty.path(), 1, QString(), false, "Output folder not specified",
         QStringLiteral("Output folder not set")},
        {"output folder is a file", empty.path(), 1, file, false, "Output folder not specified",
         QStringLiteral("Output folder %1 not a folder or not writable").arg(QDir::toNativeSeparators(file))},
        {"no raw files", empty.path(), 0, file, false, "No CR2 files",
         QStringLiteral("No CR2/CR3 files in specified folder ")},
        {"no raw files below", empty.path(), 0, QString(), true, "No CR2 files",
         QStringLiteral("No CR2/CR3 files in specified folder (and subfolders)")},
        {"folder gone", path("gone"), 0, QString(), false, "No CR2 files",
         QStringLiteral("No CR2/CR3 files in specified folder ")},
    };
    for (const Case &c : cases) {
        w.inputFiles.clear();
        w.inputFolder = c.inputFolder;
        w.outputFolder = c.outputFolder;
        {
            // The mode alone: choosing "select folder" would open the folder dialog.
            const QSignalBlocker quiet(w.destFolderTypeCombo);
            w.destFolderTypeCombo->setCurrentIndex(c.destination);
        }
        w.recurseCheck->setChecked(c.recurse);
        QString title, text;
        int labelWidth = 0, wanted = -1;
        ModalAnswer<QMessageBox> answer([&](QMessageBox *box) {
            title = box->windowTitle();
            text = box->text();
            if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
                labelWidth = label->minimumWidth();
                wanted = 45 * label->fontMetrics().horizontalAdvance(QStringLiteral("W"));
            }
            EXPECT_EQ(box->icon(), QMessageBox::Warning);
            box->button(QMessageBox::Ok)->click();
        });
        w.processAllAfterAnalyze = true;
        w.analyzeConvertButton->click();
        ASSERT_TRUE(answer.answered()) << c.name;
        EXPECT_EQ(title, QLatin1String(c.title)) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(labelWidth, wanted) << c.name;
        EXPECT_FALSE(w.processAllAfterAnalyze) << c.name;
    }
}

TEST_F(WindowFixture, NothingStartsOrChangesInputWhileAScanRuns)
{
    touch(path("IMG_1.CR2"));
    w.inputFolder = dir.path();
    w.scanRunning = true;
    const BoxCloser boxes;
    EXPECT_FALSE(w.startAnalysis());
    bool accepted = false;
    drop(w, {QUrl::fromLocalFile(path("IMG_1.CR2"))}, &accepted);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(w.inputFolder, dir.path());
    EXPECT_TRUE(w.inputFiles.isEmpty());
    deliverPostedEvents();
    EXPECT_EQ(boxes.shown, 0);
}

// The output location: the label, the folder dialog that "Save in new location" opens after the
// combo's change has returned, the dialog's outcome and the buttons it enables.
TEST_F(WindowFixture, OutputLocationFollowsTheModeTheFolderAndTheDialog)
{
    const QString in = path("In"), out = path("Out");
    QDir().mkpath(in);
    QDir().mkpath(out);
    enum Dialog { NoDialog, Cancel, Choose };
    struct Case {
        const char *name;
        QString inputFolder;
        QStringList inputFiles;
        QString outputFolder;
        int mode;     // chosen from the other mode
        Dialog dialog; // the folder dialog is expected to open and is answered so
        QString label;
        QString outputAfter;
    };
    const Case cases[] = {
        {"same location, folder input", in, {}, out, 0, NoDialog, QDir::toNativeSeparators(in), out},
        {"same location, files input", {}, {path("x/a.CR2"), path("y/b.CR2")}, {}, 0, NoDialog,
         QDir::toNativeSeparators(path("x")), {}},
        {"same location, no input", {}, {}, {}, 0, NoDialog,
         QStringLiteral("<i>Same as input folder (not selected yet)"), {}},
        {"new location, folder set", in, {}, out, 1, NoDialog, QDir::toNativeSeparators(out), out},
        {"new location, dialog cancelled", in, {}, {}, 1, Cancel, QStringLiteral("<i>Not set yet</i>"), {}},
        {"new location, folder chosen", in, {}, {}, 1, Choose, QDir::toNativeSeparators(out), out},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        w.inputFolder = c.inputFolder;
        w.inputFiles = c.inputFiles;
        w.outputFolder = c.outputFolder;
        w.recurseCheck->setChecked(true);
        {
            const QSignalBlocker quiet(w.destFolderTypeCombo);
            w.destFolderTypeCombo->setCurrentIndex(1 - c.mode);
        }
        QString startFolder;
        QString choiceFailed;
        int dialogs = 0;
        // Answers each folder dialog of this case, and only of this case, as soon as it shows.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&]() {
            auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!d || !d->isVisible() || d->property("answered").toBool())
                return;
            d->setProperty("answered", true);
            ++dialogs;
            startFolder = d->directory().absolutePath();
            if (c.dialog == Choose)
                choiceFailed = chooseInFileDialog(d, out);
            else
                QMetaObject::invokeMethod(d, "reject");
        });
        answer.start(10);
        w.destFolderTypeCombo->setCurrentIndex(c.mode);
        // Queued: no dialog inside the combo's own change.
        EXPECT_EQ(w.findChild<QFileDialog *>(), nullptr);
        // The queued opening, when there is one, comes before this returns; a dialog opened
        // against the case is answered and counted.
        deliverPostedEvents();
        if (c.dialog != NoDialog) {
            ASSERT_TRUE(processEventsUntil([&] { return dialogs > 0 && !w.findChild<QFileDialog *>(); }, 5000));
        }
        EXPECT_EQ(dialogs, c.dialog == NoDialog ? 0 : 1);
        EXPECT_TRUE(choiceFailed.isEmpty()) << choiceFailed.toStdString();
        if (c.dialog != NoDialog) {
            EXPECT_EQ(startFolder, in);
        }
        EXPECT_EQ(w.outputLocationLabel->text(), c.label);
        EXPECT_EQ(w.outputFolder, c.outputAfter);
        EXPECT_EQ(w.destFolderTypeCombo->currentIndex(), c.mode);
        EXPECT_EQ(w.selectOutputButton->isEnabled(), c.mode == 1);
        EXPECT_EQ(w.preserveStructureCheck->isEnabled(), c.mode == 1 && !c.outputAfter.isEmpty());
    }

    // The button with a folder set: a cancelled dialog starts there and keeps folder and label.
    ModalAnswer<QFileDialog> cancel([&](QFileDialog *d) {
        EXPECT_EQ(d->directory().absolutePath(), out);
        QMetaObject::invokeMethod(d, "reject");
    });
    w.selectOutputButton->click();
    EXPECT_TRUE(cancel.answered());
    EXPECT_EQ(w.outputFolder, out);
    EXPECT_EQ(w.outputLocationLabel->text(), QDir::toNativeSeparators(out));
    // Unticking "Recurse subfolders" disables "Preserve subfolder structure".
    w.recurseCheck->setChecked(false);
    EXPECT_FALSE(w.preserveStructureCheck->isEnabled());
}

// Qt's folder iterator leaves out names that the locale's codec cannot decode (a Latin-1 name
// under UTF-8); the scan counts them and says so.
TEST_F(WindowFixture, ScanReportsNamesThatAreNotValidUtf8)
{
    QTextCodec *const locale = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray file = root + "/IMG_\xe9t\xe9.CR2";
    const QByteArray folder = root + "/Sommer_\xe9t\xe9";
    const QByteArray inner = folder + "/IMG_1.CR2";
    ASSERT_EQ(mkdir(folder.constData(), 0755), 0);
    for (const QByteArray &name : {file, inner}) {
        FILE *f = std::fopen(name.constData(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    w.inputFolder = dir.path();
    w.recurseCheck->setChecked(false);
    QString text;
    ModalAnswer<QMessageBox> answer([&](QMessageBox *box) {
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    w.analyzeButton->click();
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(text, QStringLiteral("No CR2/CR3 files in specified folder \n\n"
                                   "1 raw file(s) left out: their names are not valid UTF-8"));

    // Beside a file it can list, the scan goes on; the debug log names what it left out.
    touch(path("IMG_0001.CR2"));
    w.recurseCheck->setChecked(true);
    bool cancelled = false;
    EXPECT_EQ(w.scanInputFiles(cancelled), QStringList{path("IMG_0001.CR2")});
    EXPECT_EQ(w.scanLeftOut.rawFiles, 1);
    EXPECT_EQ(w.scanLeftOut.folders, 1);
    {
        QMutexLocker lock(&debugLogMutex);
        ASSERT_FALSE(debugLogLines.isEmpty());
        EXPECT_TRUE(debugLogLines.last().contains(
            "Folder scan left out 1 raw file(s) and 1 folder(s) whose names are not valid UTF-8"))
            << debugLogLines.last().toStdString();
    }
    QTextCodec::setCodecForLocale(locale);
    // QTemporaryDir cannot see these names either.
    std::remove(inner.constData());
    rmdir(folder.constData());
    std::remove(file.constData());
}
