#include "app/widgets/scroll_dialog.h"
#include "common/event_loop.h"
#include "common/modal.h"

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

// What a folder holds, name by name: a link's target, a file's bytes.
QMap<QString, QByteArray> folderState(const QString &path)
{
    QMap<QString, QByteArray> state;
    for (const QFileInfo &info : QDir(path).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        state.insert(info.fileName(), info.isSymLink() ? "-> " + info.symLinkTarget().toUtf8()
                                      : info.isDir()   ? QByteArray("<dir>")
                                                       : readAll(info.filePath()));
    }
    return state;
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

TEST(ScrollDialog, FailedSaveIsWarnedAndChangesNoFile)
{
    if (!QFileInfo(QStringLiteral("/dev/full")).exists())
        GTEST_SKIP() << "no /dev/full";
    struct Case
    {
        const char *name;
        const char *chosen;  // in the work folder
        bool replaceQuestion;
        const char *title;
        const char *text;    // the start of the message, %1 the full name written
    };
    const Case cases[] = {
        {"a full device through a link", "full.txt", true, "File write error", "Cannot write file %1: "},
        {"a missing folder", "missing/out.txt", false, "File open error", "Cannot create file %1: "},
        {"a file where the folder should be", "plainfile/out.txt", false, "File open error", "Cannot create file %1: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("plainfile")), "x");
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), dir.filePath(QStringLiteral("full.txt"))));
        const QMap<QString, QByteArray> before = folderState(dir.path());
        const QString name = QFileInfo(dir.filePath(QString::fromLatin1(c.chosen))).absoluteFilePath();

        OMBR_ScrollDialog d(QStringLiteral("Debug log"), true);
        d.show();
        d.appendText(QStringLiteral("text"));
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        ModalAnswer<QMessageBox> answer([&](QMessageBox *box) {
            if (box->windowTitle() == QStringLiteral("Save to text file")) {  // the replace question
                EXPECT_TRUE(c.replaceQuestion);
                box->button(QMessageBox::Yes)->click();
                ModalAnswer<QMessageBox> warning([&](QMessageBox *w) {
                    title = w->windowTitle();
                    text = w->text();
                    icon = w->icon();
                    w->button(QMessageBox::Ok)->click();
                });
                return;
            }
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            box->button(QMessageBox::Ok)->click();
        });
        saveAs(d, name);
        ASSERT_TRUE(answer.answered());
        processEventsUntil([&] { return !title.isEmpty(); }, 5000);
        EXPECT_EQ(title, QString::fromLatin1(c.title));
        EXPECT_EQ(icon, QMessageBox::Warning);
        const QString start = QString::fromLatin1(c.text).arg(name);
        EXPECT_TRUE(text.startsWith(start)) << text.toStdString();
        EXPECT_GT(text.size(), start.size());  // the reason follows
        // Nothing written, no temporary file left, the link still a link to the device.
        EXPECT_EQ(folderState(dir.path()), before);
        EXPECT_FALSE(QFileInfo(QStringLiteral("/dev/full")).isFile());
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.textView->toPlainText(), QStringLiteral("text\n"));
    }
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
