#include "app/widgets/scroll_dialog.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

OMBR_ScrollDialog::OMBR_ScrollDialog(const QString &title, bool showSave, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    const QFontMetrics fm = fontMetrics();
    setMinimumWidth(60 * fm.horizontalAdvance(QStringLiteral("W")));
    setMinimumHeight(40 * fm.height());

    mainLayout = new QVBoxLayout(this);
    textView = new QTextEdit(this);
    mainLayout->addWidget(textView);
    textView->setReadOnly(true);

    buttonLayout = new QHBoxLayout();
    saveButton = new QPushButton(QStringLiteral("Save to file"), this);
    buttonLayout->addWidget(saveButton);
    connect(saveButton, &QPushButton::clicked, this, &OMBR_ScrollDialog::SavePressed);
    saveButton->setVisible(showSave);
    buttonLayout->addStretch(4);
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    buttonLayout->addWidget(closeButton);
    mainLayout->addLayout(buttonLayout);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
}

OMBR_ScrollDialog::~OMBR_ScrollDialog() = default;

void OMBR_ScrollDialog::appendText(const QString &text)
{
    textView->moveCursor(QTextCursor::End, QTextCursor::MoveAnchor);
    textView->insertPlainText(text);
    if (!text.endsWith(QLatin1Char('\n')))
        textView->insertPlainText(QStringLiteral("\n"));
    textView->moveCursor(QTextCursor::End, QTextCursor::MoveAnchor);
}

void OMBR_ScrollDialog::showEvent(QShowEvent *event)
{
    wasShown = true;
    QDialog::showEvent(event);
}

QString textFileName(const QString &chosen)
{
    if (QFileInfo(chosen).suffix().isEmpty())
        return chosen + QStringLiteral(".txt");
    return chosen;
}

void OMBR_ScrollDialog::SavePressed()
{
    // The file dialog's own overwrite question would name the file without the ".txt" that
    // is added afterwards, so the question is asked here about the name really written.
    const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Save to text file"),
        QString(), QStringLiteral("*.txt"), nullptr, QFileDialog::DontConfirmOverwrite);
    if (chosen.isEmpty())
        return;
    const QString name = textFileName(chosen);
    if (QFileInfo::exists(name)) {
        const auto answer = QMessageBox::question(this, QStringLiteral("Save to text file"),
            QStringLiteral("%1 already exists.\nDo you want to replace it?")
                .arg(QFileInfo(name).fileName()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    const TextFileSave saved = saveTextFile(name, textView->toPlainText());
    if (saved.failure == TextFileSave::CannotCreate)
        QMessageBox::warning(this, QStringLiteral("File open error"),
            QStringLiteral("Cannot create file %1: %2").arg(name, saved.reason), QMessageBox::Ok);
    else if (saved.failure == TextFileSave::CannotWrite)
        QMessageBox::warning(this, QStringLiteral("File write error"),
            QStringLiteral("Cannot write file %1: %2").arg(name, saved.reason), QMessageBox::Ok);
}

namespace {

// The file's bytes: UTF-8 with a byte-order mark; none at all for an empty text.
QByteArray textFileBytes(const QString &text)
{
    return text.isEmpty() ? QByteArray() : QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
}

// Writes the bytes to an open file and finishes it (a flush, a commit), telling which step failed.
TextFileSave writeText(QFileDevice &file, const QByteArray &bytes, const std::function<bool()> &finish)
{
    if (file.write(bytes) != bytes.size() || !finish())
        return {TextFileSave::CannotWrite, file.errorString()};
    return {};
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A reader of a pipe that takes nothing for this long ends the save.
constexpr int stallMs = 5000;

// Writes all bytes to a descriptor opened without blocking, waiting for room at most stallMs at
// a time. A reader that goes away ends the write with an error instead of a SIGPIPE, which would
// end the program.
TextFileSave writeWithoutBlocking(int fd, const QByteArray &bytes)
{
    sigset_t pipeSignal, before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    TextFileSave result;
    for (qint64 done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n >= 0) {
            done += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            result = {TextFileSave::CannotWrite, errnoText(errno)};
            break;
        }
        pollfd room{fd, POLLOUT, 0};
        const int ready = ::poll(&room, 1, stallMs);
        if (ready == 0) {
            result = {TextFileSave::CannotWrite, QStringLiteral("the reader took nothing for %1 s").arg(stallMs / 1000)};
            break;
        }
        if (ready < 0 && errno != EINTR) {
            result = {TextFileSave::CannotWrite, errnoText(errno)};
            break;
        }
    }
    // A SIGPIPE raised here is taken before the signal is let through again.
    if (!sigismember(&pendingBefore, SIGPIPE)) {
        sigset_t pendingNow;
        sigpending(&pendingNow);
        const timespec none{0, 0};
        if (sigismember(&pendingNow, SIGPIPE))
            sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return result;
}

// A device or a pipe is written in place, since a rename would put a plain file where it was,
// and opened without waiting: a pipe that no program reads from refuses at once.
TextFileSave saveInPlace(const QString &name, const QByteArray &bytes)
{
    const QByteArray path = QFile::encodeName(name);
    const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat st;
        if (error == ENXIO && ::stat(path.constData(), &st) == 0 && S_ISFIFO(st.st_mode))
            return {TextFileSave::CannotCreate, QStringLiteral("no program reads from the pipe")};
        return {TextFileSave::CannotCreate, errnoText(error)};
    }
    TextFileSave saved = writeWithoutBlocking(fd, bytes);
    if (::close(fd) != 0 && saved.failure == TextFileSave::None)
        saved = {TextFileSave::CannotWrite, errnoText(errno)};
    return saved;
}

} // namespace

TextFileSave saveTextFile(const QString &name, const QString &text)
{
    const QByteArray bytes = textFileBytes(text);
    const QFileInfo target(name);
    if (target.exists() && !target.isFile() && !target.isDir())
        return saveInPlace(name, bytes);
    QSaveFile file(name);
    if (file.open(QIODevice::WriteOnly | QIODevice::Text))
        return writeText(file, bytes, [&file] { return file.commit(); });
    // A file in a folder that takes no new file (read-only, or on a read-only file system) can
    // have no temporary beside it: it is written in place.
    if (target.isFile() && ::access(QFile::encodeName(target.absolutePath()).constData(), W_OK) != 0) {
        QFile direct(name);
        if (direct.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            return writeText(direct, bytes, [&direct] { return direct.flush(); });
    }
    return {TextFileSave::CannotCreate, file.errorString()};
}
