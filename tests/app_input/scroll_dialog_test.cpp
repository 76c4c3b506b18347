#include "app/widgets/scroll_dialog.h"
#include "common/case_name.h"
#include "common/default_signal.h"
#include "common/event_loop.h"
#include "common/file_size_limit.h"
#include "common/modal.h"
#include "../dng/file_system_support.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMap>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Presses Save, types name into the file dialog and accepts it.
void saveAs(OMBR_ScrollDialog &dialog, const QString &name)
{
    ModalAnswer<QFileDialog> answer([name](QFileDialog *d) {
        // Typed into the name field, as a user does; selectFile() rewrites paths whose
        // folder does not exist.
        auto *edit = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        edit->setText(name);
        static_cast<QDialog *>(d)->accept();
    });
    dialog.saveButton->click();
    ASSERT_TRUE(answer.answered());
}

// What a node is: a plain file's bytes, or its kind (a pipe or a device is never opened).
QByteArray nodeState(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return "<none>";
    if (S_ISLNK(st.st_mode))
        return "-> " + QFileInfo(path).symLinkTarget().toUtf8();
    if (S_ISDIR(st.st_mode))
        return "<dir>";
    if (S_ISFIFO(st.st_mode))
        return "<pipe>";
    if (S_ISCHR(st.st_mode))
        return "<character device " + QByteArray::number(major(st.st_rdev)) + ","
               + QByteArray::number(minor(st.st_rdev)) + ">";
    return S_ISREG(st.st_mode) ? readAll(path) : QByteArray("<other>");
}

// What a folder and its subfolders hold, path by path.
QMap<QString, QByteArray> folderState(const QString &path)
{
    QMap<QString, QByteArray> state;
    for (const QFileInfo &info : QDir(path).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System | QDir::Hidden)) {
        state.insert(info.fileName(), nodeState(info.filePath()));
        if (info.isDir() && !info.isSymLink()) {
            const QMap<QString, QByteArray> inner = folderState(info.filePath());
            for (auto i = inner.cbegin(); i != inner.cend(); ++i)
                state.insert(info.fileName() + "/" + i.key(), i.value());
        }
    }
    return state;
}

// The far end of a named pipe during a save, on a thread of its own. Without a reader it only
// watches: should the save still be waiting after a deadline, it opens the pipe (so the save can
// go on and the test end) and tells so. The others open the pipe at once and then read all, leave
// once the first bytes have come, take nothing until the test ends, or take 4 KiB every 4 s
// (never long enough to stall the save) until the test ends or a minute has passed.
class PipeReader
{
public:
    enum Kind { None, ReadAll, LeaveAtFirstBytes, TakeNothing, TakeALittleAtATime };

    PipeReader(const QString &path, Kind kind) : kind(kind), path(QFile::encodeName(path))
    {
        if (kind != None)
            fd = ::open(this->path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        thread = std::thread([this] { run(); });
    }
    ~PipeReader() { finish(); }

    bool opened() const { return kind == None || fd >= 0; }
    // Ends the reader once the save is over; what it read, and whether the watch had to open the pipe.
    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    QByteArray received;
    std::atomic<bool> watchOpened{false};
    // Called on the reader's thread after each piece a slow reader took; set before the save.
    std::function<void()> afterPiece;

private:
    // Waits until the test ends the reader or the time runs out; true when the test ended it.
    bool waitForFinish(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return wake.wait_for(lock, limit, [this] { return done; });
    }
    bool finished()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return done;
    }
    // Reads what comes until the writer has closed its end, or until stop() holds.
    void readUntilEnd(const std::function<bool()> &stop)
    {
        bool sawWriter = false;
        char buffer[65536];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop() && std::chrono::steady_clock::now() < deadline) {
            pollfd in{fd, POLLIN, 0};
            ::poll(&in, 1, 50);
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                received.append(buffer, int(n));
                sawWriter = true;
            } else if (n == 0 && sawWriter) {
                return;
            }
        }
    }
    void run()
    {
        switch (kind) {
        case None:
            if (waitForFinish(std::chrono::seconds(20)))
                return;
            watchOpened = true;
            fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                readUntilEnd([] { return false; });
            return;
        case ReadAll:
            readUntilEnd([this] { return finished(); });
            return;
        case LeaveAtFirstBytes: {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            int waiting = 0;
            while (!finished() && std::chrono::steady_clock::now() < deadline
                   && !(::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0)) {
                pollfd in{fd, POLLIN, 0};
                ::poll(&in, 1, 50);
            }
            ::close(fd);
            fd = -1;
            return;
        }
        case TakeNothing:
            waitForFinish(std::chrono::seconds(120));
            return;
        case TakeALittleAtATime: {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            char piece[4096];
            while (std::chrono::steady_clock::now() < deadline) {
                pollfd in{fd, POLLIN, 0};
                ::poll(&in, 1, 50);
                const ssize_t n = ::read(fd, piece, sizeof piece);
                if (n > 0) {
                    received.append(piece, int(n));
                    if (afterPiece)
                        afterPiece();
                    if (waitForFinish(std::chrono::seconds(4)))
                        return;
                } else if (n == 0 && !received.isEmpty()) {
                    waitForFinish(std::chrono::seconds(60));  // the writer is gone
                    return;
                } else if (finished()) {
                    return;
                }
            }
            ::close(fd);
            fd = -1;
            return;
        }
        }
    }

    const Kind kind;
    const QByteArray path;
    int fd = -1;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread thread;
};

// One of the text save's seams set for a scope.
template <int TextFileSaveSeams::*seam>
struct SaveSeam
{
    explicit SaveSeam(int value) { textFileSaveTestSeams().*seam = value; }
    ~SaveSeam() { textFileSaveTestSeams().*seam = 0; }
    SaveSeam(const SaveSeam &) = delete;
    SaveSeam &operator=(const SaveSeam &) = delete;
};

// The file-size limit of the cases that have one.
constexpr rlim_t kSizeLimit = 64 * 1024;

// Fills the file system of a folder to its last byte.
void fillUp(const QString &folder)
{
    QFile filler(folder + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
}

// A text far larger than a pipe's buffer, line by line as the debug log holds it.
QString largeText()
{
    QString text;
    for (int i = 0; i < 20000; ++i)
        text += QStringLiteral("[15-12 21:44:11.%1] a line of the debug log\n").arg(i % 1000, 3, 10, QLatin1Char('0'));
    return text;
}

// Presses Save with name chosen, says Yes to the replace question when it comes, and returns
// the warning that followed (its title, text and icon; an empty title when none came).
struct Warning
{
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool asked = false;  // the replace question came
};
Warning saveAndTakeWarning(OMBR_ScrollDialog &d, const QString &name)
{
    Warning seen;
    // The answers still waiting when the save is over (no warning came) must not take a later box.
    auto saving = std::make_shared<bool>(true);
    auto take = [&seen, saving](QMessageBox *w) {
        if (!*saving)
            return;
        seen.title = w->windowTitle();
        seen.text = w->text();
        seen.icon = w->icon();
        w->button(QMessageBox::Ok)->click();
    };
    // The warning can come a few seconds late, after a stalled reader of a pipe.
    std::unique_ptr<ModalAnswer<QMessageBox>> warning;
    ModalAnswer<QMessageBox> answer([&, saving](QMessageBox *box) {
        if (!*saving)
            return;
        if (box->windowTitle() != QStringLiteral("Save to text file")) {
            take(box);
            return;
        }
        seen.asked = true;
        box->button(QMessageBox::Yes)->click();
        warning = std::make_unique<ModalAnswer<QMessageBox>>(take, 60000);
    }, 60000);
    // The save runs inside the click, its boxes included.
    saveAs(d, name);
    *saving = false;
    return seen;
}

} // namespace

TEST(ScrollDialog, ButtonRowAndMinimumSizeFollowTheBuildFont)
{
    OMBR_ScrollDialog plain(QStringLiteral("Ombrelix End User License Agreement"), false);
    OMBR_ScrollDialog log(QStringLiteral("Debug log"), true);
    for (OMBR_ScrollDialog *d : {&plain, &log}) {
        const QFontMetrics fm(d->font());
        EXPECT_EQ(d->minimumWidth(), 60 * fm.horizontalAdvance(QStringLiteral("W")));
        EXPECT_EQ(d->minimumHeight(), 40 * fm.height());
        EXPECT_TRUE(d->textView->isReadOnly());
        EXPECT_FALSE(d->isVisible());
        d->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    }
    EXPECT_EQ(plain.windowTitle(), QStringLiteral("Ombrelix End User License Agreement"));
    EXPECT_FALSE(plain.saveButton->isVisible());
    EXPECT_TRUE(log.saveButton->isVisible());
    EXPECT_EQ(log.saveButton->text(), QStringLiteral("Save to file"));
    // "Save to file" at the left end, "Close" at the right end, the stretch between them.
    EXPECT_LT(log.saveButton->geometry().right(), log.closeButton->geometry().left());
    EXPECT_GT(log.closeButton->geometry().left(), log.width() / 2);
    EXPECT_EQ(plain.closeButton->geometry().right(), log.closeButton->geometry().right()
                  - (log.width() - plain.width()));

    // A later font change does not move the minimum.
    const int minW = log.minimumWidth();
    QFont big = log.font();
    big.setPointSize(big.pointSize() * 3);
    log.setFont(big);
    EXPECT_EQ(log.minimumWidth(), minW);
}

TEST(ScrollDialog, AppendTextEndsEveryLineOnceAndKeepsHtmlLiteral)
{
    struct Case { QString text; QString added; };
    const Case cases[] = {
        {QStringLiteral("line\n"), QStringLiteral("line\n")},
        {QStringLiteral("line"), QStringLiteral("line\n")},
        {QString(), QStringLiteral("\n")},
        {QStringLiteral("<b>bold</b>"), QStringLiteral("<b>bold</b>\n")},
        {QStringLiteral("two\nlines"), QStringLiteral("two\nlines\n")},
    };
    for (const Case &c : cases) {
        OMBR_ScrollDialog d(QStringLiteral("Debug log"), true);
        d.textView->setPlainText(QStringLiteral("start\n"));
        d.appendText(c.text);
        EXPECT_EQ(d.textView->toPlainText(), QStringLiteral("start\n") + c.added) << c.text.toStdString();
    }
}

TEST(ScrollDialog, AppendGoesToTheEndAfterASelectionAndWhileHidden)
{
    OMBR_ScrollDialog d(QStringLiteral("Debug log"), true);
    for (int i = 0; i < 200; ++i)
        d.appendText(QStringLiteral("line %1").arg(i));
    d.resize(d.minimumSize());
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    EXPECT_TRUE(d.wasShown);

    // The user selects a word near the top and scrolls up.
    QTextCursor c = d.textView->textCursor();
    c.setPosition(2);
    c.setPosition(6, QTextCursor::KeepAnchor);
    d.textView->setTextCursor(c);
    d.textView->verticalScrollBar()->setValue(0);
    d.appendText(QStringLiteral("last"));
    EXPECT_TRUE(d.textView->toPlainText().endsWith(QStringLiteral("line 199\nlast\n")));
    EXPECT_FALSE(d.textView->textCursor().hasSelection());
    EXPECT_EQ(d.textView->textCursor().position(), d.textView->document()->characterCount() - 1);
    EXPECT_GT(d.textView->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(d.textView->viewport()->rect().contains(d.textView->cursorRect()));

    // Close hides it; the text and the shown flag stay, and lines still arrive.
    d.closeButton->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_TRUE(d.wasShown);
    d.appendText(QStringLiteral("hidden"));
    EXPECT_TRUE(d.textView->toPlainText().endsWith(QStringLiteral("last\nhidden\n")));
}

TEST(ScrollDialog, SaveNamesTheFileReallyWritten)
{
    struct Case { QString chosen; QString written; };
    const Case cases[] = {
        {QStringLiteral("log"), QStringLiteral("log.txt")},
        {QStringLiteral("log.txt"), QStringLiteral("log.txt")},
        {QStringLiteral("log.csv"), QStringLiteral("log.csv")},
        {QStringLiteral("log."), QStringLiteral("log..txt")},
        {QStringLiteral("my.dir/log"), QStringLiteral("my.dir/log.txt")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(textFileName(c.chosen), c.written) << c.chosen.toStdString();

    QTemporaryDir dir;
    OMBR_ScrollDialog d(QStringLiteral("Debug log"), true);
    d.appendText(QStringLiteral("first line"));
    d.appendText(QStringLiteral("zweite Zeile \u00e4"));
    saveAs(d, dir.filePath(QStringLiteral("debug")));
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("debug.txt"))),
              QByteArray("\xEF\xBB\xBF" "first line\nzweite Zeile \xC3\xA4\n"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("debug"))));
}

TEST(ScrollDialog, OverwriteQuestionNamesTheSuffixedFile)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("report.txt"));
    OMBR_ScrollDialog d(QStringLiteral("Debug log"), true);
    d.appendText(QStringLiteral("new text"));

    for (bool replace : {false, true}) {
        writeFile(target, "old");
        QString asked;
        ModalAnswer<QMessageBox> answer([&asked, replace](QMessageBox *box) {
            asked = box->text();
            box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        // The user types the name without its suffix; the file that exists is report.txt.
        saveAs(d, dir.filePath(QStringLiteral("report")));
        ASSERT_TRUE(answer.answered());
        EXPECT_TRUE(asked.contains(QStringLiteral("report.txt"))) << asked.toStdString();
        EXPECT_EQ(readAll(target), replace ? QByteArray("\xEF\xBB\xBFnew text\n") : QByteArray("old"));
    }
}

namespace {

// The failed saves, each a case of its own.
enum FailedSaveSetup { FullDevice, MissingFolder, FileForFolder, PipeWithoutReader, PipeReaderLeaves, PipeReaderStalls,
                       FileOnFullDisk, FileOverSizeLimit };
struct FailedSaveCase
{
    const char *name;
    FailedSaveSetup setup;
    const char *chosen;  // in the work folder
    const char *title;
    const char *text;    // the start of the message, %1 the full name written
    int error;           // the reason is this error's text; 0: a reason of the case's own
    bool small;          // a text that fits the file's write buffer: only the commit can fail
};
const FailedSaveCase failedSaveCases[] = {
    {"a full device", FullDevice, "full.txt", "File write error", "Cannot write file %1: ", ENOSPC, false},
    {"a missing folder", MissingFolder, "missing/out.txt", "File open error", "Cannot create file %1: ", 0, false},
    {"a file where the folder should be", FileForFolder, "plainfile/out.txt", "File open error",
     "Cannot create file %1: ", 0, false},
    {"a pipe that no program reads", PipeWithoutReader, "pipe.txt", "File open error",
     "Cannot create file %1: no program reads from the pipe", 0, false},
    {"a pipe whose reader goes away", PipeReaderLeaves, "pipe.txt", "File write error", "Cannot write file %1: ",
     EPIPE, false},
    {"a pipe whose reader takes nothing", PipeReaderStalls, "pipe.txt", "File write error",
     "Cannot write file %1: the reader took nothing for 5 s", 0, false},
    {"an existing file on a full disk", FileOnFullDisk, "disk/report.txt", "File write error",
     "Cannot write file %1: ", ENOSPC, false},
    {"an existing file on a full disk, a text that fits a write buffer", FileOnFullDisk, "disk/report.txt",
     "File write error", "Cannot write file %1: ", ENOSPC, true},
    {"an existing file past the file-size limit", FileOverSizeLimit, "report.txt", "File write error",
     "Cannot write file %1: ", EFBIG, false},
};

void PrintTo(const FailedSaveCase &c, std::ostream *os) { *os << c.name; }

std::string failedSaveName(const ::testing::TestParamInfo<FailedSaveCase> &info)
{
    return caseName(info.param.name);
}

class FailedSave : public ::testing::TestWithParam<FailedSaveCase>
{
};

} // namespace

// Every failed save is warned with its reason and leaves the folder as it was: an existing file
// keeps its old text and no temporary file stays behind; a device or a pipe stays what it was;
// and a pipe without a reader, or whose reader stalls or goes away, never holds the window. A
// reader that goes away ends no process: SIGPIPE has its default here, which ends a process.
TEST_P(FailedSave, IsWarnedAndChangesNoFile)
{
    const FailedSaveCase &c = GetParam();
    const DefaultSignal pipeSignal(SIGPIPE);
    const QString large = largeText();
    const QString small = large.left(4000);
    QTemporaryDir dir;
    const QString name = QFileInfo(dir.filePath(QString::fromLatin1(c.chosen))).absoluteFilePath();
    writeFile(dir.filePath(QStringLiteral("plainfile")), "x");
    std::unique_ptr<Mount> disk;
    std::unique_ptr<PipeReader> reader;
    switch (c.setup) {
    case FullDevice:
        // The test's own node of the full device: whatever the save does, only this node can suffer.
        if (::mknod(QFile::encodeName(name).constData(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
            GTEST_SKIP() << "no device node can be made here";
        }
        ASSERT_EQ(nodeState(name), "<character device 1,7>");
        break;
    case PipeWithoutReader:
    case PipeReaderLeaves:
    case PipeReaderStalls:
        ASSERT_EQ(::mkfifo(QFile::encodeName(name).constData(), 0644), 0);
        reader = std::make_unique<PipeReader>(name, c.setup == PipeWithoutReader  ? PipeReader::None
                                                    : c.setup == PipeReaderLeaves ? PipeReader::LeaveAtFirstBytes
                                                                                  : PipeReader::TakeNothing);
        ASSERT_TRUE(reader->opened());
        break;
    case FileOnFullDisk:
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("disk")));
        disk = Mount::tmpfs(dir.filePath(QStringLiteral("disk")), "256k");
        if (!disk) {
            GTEST_SKIP() << "no file system can be mounted here";
        }
        writeFile(name, "old text");
        fillUp(dir.filePath(QStringLiteral("disk")));
        break;
    case FileOverSizeLimit:
        writeFile(name, "old text");
        break;
    case MissingFolder:
    case FileForFolder:
        break;
    }
    const QMap<QString, QByteArray> before = folderState(dir.path());

    OMBR_ScrollDialog d(QStringLiteral("Debug log"), true);
    d.show();
    const QString &text = c.small ? small : large;
    d.textView->setPlainText(text);
    const Warning w = [&] {
        FileSizeLimit limit(kSizeLimit, c.setup == FileOverSizeLimit);
        return saveAndTakeWarning(d, name);
    }();
    if (reader) {
        reader->finish();
        EXPECT_FALSE(reader->watchOpened) << "the save waited for a reader";
    }
    EXPECT_EQ(w.asked, QFileInfo::exists(name) || QFileInfo(name).isSymLink());
    EXPECT_EQ(w.title.toStdString(), c.title);
    EXPECT_EQ(w.icon, QMessageBox::Warning);
    const QString start = QString::fromLatin1(c.text).arg(name);
    EXPECT_TRUE(w.text.startsWith(start)) << w.text.toStdString();
    EXPECT_GT(w.text.size(), w.text.indexOf(name + ": ") + name.size() + 2);  // the reason follows
    if (c.error) {
        EXPECT_EQ(w.text.toStdString(), (start + QString::fromLocal8Bit(std::strerror(c.error))).toStdString());
    } else if (!start.endsWith(QStringLiteral(": "))) {
        EXPECT_EQ(w.text.toStdString(), start.toStdString());
    }
    // Nothing written, no temporary file left, the device and the pipe still what they were.
    EXPECT_EQ(folderState(dir.path()), before);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.textView->toPlainText(), text);
}

INSTANTIATE_TEST_SUITE_P(ScrollDialog, FailedSave, ::testing::ValuesIn(failedSaveCases), failedSaveName);

// A pipe with a reader and a device that takes anything are written in place, whole.
TEST(ScrollDialog, SaveOntoAPipeOrADevice)
{
    const QString text = largeText();
    const QByteArray expected = "\xEF\xBB\xBF" + text.toUtf8();
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("pipe.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    const QString null = dir.filePath(QStringLiteral("null.txt"));
    const bool haveNull = ::mknod(QFile::encodeName(null).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;

    OMBR_ScrollDialog d(QStringLiteral("Debug log"), true);
    d.show();
    d.textView->setPlainText(text);
    PipeReader reader(pipe, PipeReader::ReadAll);
    ASSERT_TRUE(reader.opened());
    const Warning w = saveAndTakeWarning(d, pipe);
    EXPECT_TRUE(w.asked);
    EXPECT_EQ(w.title, QString()) << w.text.toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return reader.received.size() >= expected.size(); }, 30000));
    reader.finish();
    EXPECT_TRUE(reader.received == expected) << reader.received.size() << " bytes of " << expected.size();
    EXPECT_EQ(nodeState(pipe), "<pipe>");

    if (haveNull) {
        const Warning n = saveAndTakeWarning(d, null);
        EXPECT_EQ(n.title, QString()) << n.text.toStdString();
        EXPECT_EQ(nodeState(null), "<character device 1,3>");
    }
}

// A writable file in a folder that takes no new file cannot be replaced by a temporary: it is
// written in place, also through a link from a folder that does take one; a write that fails
// there is warned with the error the write returned, and the file keeps its old text.
TEST(ScrollDialog, FileInAReadOnlyFolderIsWrittenInPlace)
{
    struct Case
    {
        const char *name;
        bool fullDisk;
        bool sizeLimit;    // the process may write no file past 64 KiB
        bool throughLink;  // saved under a link beside the work folder's disks
        int writeError;    // a write that fails halfway with this error, after its room was taken
        int error;         // 0 when the save succeeds
    };
    const Case cases[] = {
        {"room on its disk", false, false, false, 0, 0},
        {"its disk full", true, false, false, 0, ENOSPC},
        {"past the file-size limit", false, true, false, 0, EFBIG},
        {"a write failing after its room was taken", false, false, false, EIO, EIO},
        {"through a link, room on its disk", false, false, true, 0, 0},
        {"through a link, its disk full", true, false, true, 0, ENOSPC},
        {"through a link, a write failing after its room was taken", false, false, true, EIO, EIO},
    };
    const QString text = largeText();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The file lives on a disk of its own, and is seen in a read-only folder on another one:
        // the folder refuses a new file even to root, the file takes a write.
        QTemporaryDir dir;
        QDir(dir.path()).mkpath(QStringLiteral("disk"));
        QDir(dir.path()).mkpath(QStringLiteral("folder"));
        const QString disk = dir.filePath(QStringLiteral("disk"));
        const QString folder = dir.filePath(QStringLiteral("folder"));
        std::unique_ptr<Mount> fileDisk = Mount::tmpfs(disk, "2m");
        std::unique_ptr<Mount> folderDisk = Mount::tmpfs(folder, "1m");
        if (!fileDisk || !folderDisk)
            GTEST_SKIP() << "no file system can be mounted here";
        writeFile(disk + QStringLiteral("/log.txt"), "old text");
        writeFile(folder + QStringLiteral("/log.txt"), "");
        std::unique_ptr<Mount> file = Mount::bind(disk + QStringLiteral("/log.txt"), folder + QStringLiteral("/log.txt"));
        ASSERT_TRUE(file);
        ASSERT_TRUE(folderDisk->makeReadOnly());
        ASSERT_FALSE(QFile(folder + QStringLiteral("/new")).open(QIODevice::WriteOnly));
        if (c.fullDisk)
            fillUp(disk);
        const QString link = dir.filePath(QStringLiteral("link.txt"));
        if (c.throughLink) {
            ASSERT_TRUE(QFile::link(folder + QStringLiteral("/log.txt"), link));
        }

        OMBR_ScrollDialog d(QStringLiteral("Debug log"), true);
        d.show();
        d.textView->setPlainText(text);
        const QString target = folder + QStringLiteral("/log.txt");
        const QString name = c.throughLink ? link : target;
        const Warning w = [&] {
            FileSizeLimit limit(kSizeLimit, c.sizeLimit);
            SaveSeam<&TextFileSaveSeams::inPlaceWriteError> failing(c.writeError);
            return saveAndTakeWarning(d, name);
        }();
        EXPECT_TRUE(w.asked);
        if (!c.error) {
            EXPECT_EQ(w.title, QString()) << w.text.toStdString();
            EXPECT_TRUE(readAll(target) == "\xEF\xBB\xBF" + text.toUtf8());
        } else {
            EXPECT_EQ(w.title.toStdString(), "File write error");
            EXPECT_EQ(w.text.toStdString(),
                      QStringLiteral("Cannot write file %1: %2").arg(name, QString::fromLocal8Bit(std::strerror(c.error))).toStdString());
            EXPECT_EQ(readAll(target), QByteArray("old text"));
        }
        EXPECT_EQ(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                  QStringList{QStringLiteral("log.txt")});
        if (c.throughLink) {
            EXPECT_EQ(nodeState(link), "-> " + target.toUtf8());
        }
        file.reset();
        folderDisk.reset();
        fileDisk.reset();
    }
}

// A pipe whose reader takes a little now and then, never stalling long enough to end the save on
// its own, is given the program's bound for the whole save; the window answers meanwhile. The
// stall bound is raised far past the reader's pace, so that a reader held off on a busy machine
// cannot stall the save instead.
TEST(ScrollDialog, SlowPipeReaderEndsTheSaveWithinItsBound)
{
    SaveSeam<&TextFileSaveSeams::stallMs> longStall(60000);
    const QString text = largeText();
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("pipe.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    OMBR_ScrollDialog d(QStringLiteral("Debug log"), true);
    d.show();
    d.textView->setPlainText(text);

    // After each piece the reader posts an event to the window's thread; it gets through while
    // the save runs when it comes with no message box up yet.
    PipeReader reader(pipe, PipeReader::TakeALittleAtATime);
    ASSERT_TRUE(reader.opened());
    QObject context;
    auto servedDuringSave = std::make_shared<std::atomic<int>>(0);
    reader.afterPiece = [&context, servedDuringSave] {
        QMetaObject::invokeMethod(&context, [servedDuringSave] {
            if (!QApplication::activeModalWidget())
                ++*servedDuringSave;
        }, Qt::QueuedConnection);
    };
    const Warning w = saveAndTakeWarning(d, pipe);
    reader.finish();
    EXPECT_TRUE(w.asked);
    EXPECT_EQ(w.title.toStdString(), "File write error");
    EXPECT_EQ(w.text.toStdString(), QStringLiteral("Cannot write file %1: the reader did not take the whole text within %2 s")
                                        .arg(pipe)
                                        .arg(textSaveLimitMs / 1000)
                                        .toStdString());
    EXPECT_GT(*servedDuringSave, 0) << "no posted event got through while the save ran";
    EXPECT_LT(reader.received.size(), text.toUtf8().size());
    EXPECT_TRUE(d.saveButton->isEnabled());
    EXPECT_EQ(nodeState(pipe), "<pipe>");
}

TEST(ScrollDialog, SaveThroughALinkWritesItsTarget)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("real")));
    writeFile(dir.filePath(QStringLiteral("real/log.txt")), "old");
    ASSERT_TRUE(QFile::link(QStringLiteral("real/log.txt"), dir.filePath(QStringLiteral("log.txt"))));
    EXPECT_EQ(saveTextFile(dir.filePath(QStringLiteral("log.txt")), QStringLiteral("new")).failure, TextFileSave::None);
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("log.txt"))).isSymLink());
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("real/log.txt"))), QByteArray("\xEF\xBB\xBFnew"));
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("real"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{QStringLiteral("log.txt")});
}

TEST(ScrollDialog, CancelledFileDialogWritesNothing)
{
    QTemporaryDir dir;
    OMBR_ScrollDialog d(QStringLiteral("Debug log"), true);
    d.appendText(QStringLiteral("text"));
    ModalAnswer<QFileDialog> answer([&](QFileDialog *f) {
        f->setDirectory(dir.path());
        f->reject();
    });
    d.saveButton->click();
    ASSERT_TRUE(answer.answered());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}
