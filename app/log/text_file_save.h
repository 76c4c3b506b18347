#pragma once

#include <QString>

// The name a chosen save name is written under: ".txt" appended when its file name has no
// suffix (no dot, or nothing after the last dot).
QString textFileName(const QString &chosen);

// How saving a text to a file ended: done, the file not created, or not every byte written.
struct TextFileSave
{
    enum Failure { None, CannotCreate, CannotWrite };
    Failure failure = None;
    QString reason;
};

// A pipe or a device that has not taken the whole text after this long ends the save.
constexpr int textSaveLimitMs = 10000;
// A reader of a pipe that takes nothing for this long ends the save.
constexpr int textSaveStallMs = 5000;

#ifdef OMBRELIX_APP_TEST_SWITCHES
// Seams of the test build. A nonzero inPlaceWriteError makes a write in place fail with it once
// half the new text is written, after its room was taken; a nonzero stallMs stands for
// textSaveStallMs.
struct TextFileSaveSeams
{
    int inPlaceWriteError = 0;
    int stallMs = 0;
};
TextFileSaveSeams &textFileSaveTestSeams();
#endif

// Writes text to the file name as UTF-8 with a byte-order mark. A link is followed, and the
// road is chosen by the file it leads to. A regular file (or none yet) is written to a temporary
// file beside it that takes its place only once every byte is written, so a failed write leaves
// an existing file as it was; an existing file in a folder that takes no new file is written in
// place, after room for the new text is taken, and gets its old text back when a write fails
// where the old text could be read and is at most 64 MiB (else a failed write leaves it partly
// written, and says so). A name that leads to a device or a pipe is written directly, since a
// rename would put a plain file in its place, and never waits long: a pipe without a reader, or
// whose reader takes nothing for textSaveStallMs, goes away or has not taken everything within
// textSaveLimitMs, fails the save.
TextFileSave saveTextFile(const QString &name, const QString &text);

// saveTextFile on a thread of its own, while the calling thread's event loop goes on; returns
// once the save is over.
TextFileSave saveTextFileAside(const QString &name, const QString &text);
