/*
 * Checks how stored tag values are classified, printed and turned into a capture date, and how the
 * metadata analysis refuses paths it can't read. The value tests fill an ExifTagStore by hand
 * through value() and need no file. The refusal test writes small files to a temporary directory,
 * sends each path through one worker by way of analyse(), and compares both the emitted item and
 * the logged warnings.
 */
#include "engine/analysis.h"
#include "engine/processing_thread.h"

#include "common/warning_log.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

// count stays 1 however many numbers are given, so value(3, {3, 4}) holds two ints but declares
// one, and the expected text is just "3". With the defaults the entry has a type but no value.
ExifValue value(qint32 type, QVector<qint32> ints = {}, QVector<double> reals = {}, QString text = {})
{
    ExifValue v;
    v.type = type;
    v.count = 1;
    v.ints = ints;
    v.reals = reals;
    v.text = text;
    return v;
}

TEST(ExifValues, KindAndText)
{
    ExifTagStore store;
    store.tags.insert(1, value(3, {3, 4}));
    store.tags.insert(2, value(5, {}, {1.0 / 3}));
    store.tags.insert(3, value(5, {}, {0.0}));
    store.tags.insert(4, value(13));
    store.tags.insert(5, value(14));
    store.tags.insert(6, value(0));
    store.tags.insert(7, value(15));
    store.tags.insert(8, value(2, {}, {}, "EOS R5"));
    store.tags.insert(9, value(7));
    store.tags.insert(10, value(9, {-12}));
    store.tags.insert(11, value(11, {}, {1.5e-9}));

    struct Case { quint32 tag; int kind; const char *text; };
    // Tag 99 is not in the store and reads as empty text, while an entry without a printable value
    // reads "--". A stored 0.0 must print as "0", not as missing. Reals show six significant
    // digits: 1.0 / 3 gives 0.333333.
    const Case cases[] = {
        {99, 0, ""}, {1, 1, "3"}, {2, 2, "0.333333"}, {3, 2, "0"}, {4, 0, "--"}, {5, 1, "--"},
        {6, 0, "--"}, {7, 0, "--"}, {8, 3, "EOS R5"}, {9, 4, "--"}, {10, 1, "-12"}, {11, 2, "1.5e-09"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(exifValueKind(store, c.tag), c.kind) << c.tag;
        EXPECT_EQ(exifValueText(store, c.tag), QString::fromLatin1(c.text)) << c.tag;
    }
}

TEST(ExifValues, CaptureDate)
{
    const QDateTime may12(QDate(2023, 5, 12), QTime(10, 20, 30), Qt::LocalTime);
    struct Case { const char *original, *digitized, *plain; QDateTime expected; };
    const QDateTime invalid;
    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0, Qt::LocalTime);
    // The tags are tried in the order 36867, 36868, 306, and with none present the result is the
    // epoch, which is a valid date. Only a text that is too short passes the turn on: "2023:05" (7
    // characters) does, but "not a date at all" (17) is taken and gives an invalid date although
    // the next tag holds a good one. Dashes and a T are accepted as separators.
    const Case cases[] = {
        {"2023:05:12 10:20:30", nullptr, nullptr, may12},
        {nullptr, nullptr, nullptr, epoch},
        {"2023:05", "2023:05:12 10:20:30", nullptr, may12},
        {"not a date at all", "2023:05:12 10:20:30", nullptr, invalid},
        {"    :  :     :  :  ", nullptr, nullptr, invalid},
        {"2023-05-12T10:20:30", nullptr, nullptr, may12},
        {nullptr, nullptr, "2023:05:12 10:20:30", may12},
    };
    for (const Case &c : cases) {
        ExifTagStore store;
        if (c.original)
            store.tags.insert(36867, value(2, {}, {}, c.original));
        if (c.digitized)
            store.tags.insert(36868, value(2, {}, {}, c.digitized));
        if (c.plain)
            store.tags.insert(306, value(2, {}, {}, c.plain));
        const QDateTime got = captureDate(store);
        // Validity is compared first, since the seconds of an invalid date mean nothing.
        EXPECT_EQ(got.isValid(), c.expected.isValid()) << (c.original ? c.original : "-");
        if (c.expected.isValid()) {
            EXPECT_EQ(got.toSecsSinceEpoch(), c.expected.toSecsSinceEpoch()) << (c.original ? c.original : "-");
        }
    }

    // A date stored as bytes reads "--", too short, so the next tag is tried.
    ExifTagStore store;
    store.tags.insert(36867, value(7));
    store.tags.insert(36868, value(2, {}, {}, "2023:05:12 10:20:30"));
    EXPECT_EQ(captureDate(store), may12);
}

CR2_data_item analyse(OMBR_ProcessingThread &worker, const QString &path)
{
    // Fields are filled beforehand so that callers can see which of them survive a failed
    // analysis.
    CR2_data_item in;
    in.groupId = 11;
    in.filePath = path;
    in.fileName = "name";
    in.dirPath = "dir";
    in.suffix = "CR2";
    in.make = "kept make";
    in.rawWidth = 17;
    CR2_data_item out;
    int emitted = 0;
    // The lambda writes to locals by reference. The signal has to arrive before runMetadataOnce()
    // returns, as the count is checked straight after it.
    QObject::connect(&worker, &OMBR_ProcessingThread::metadataProcessed, [&](int tid, const CR2_data_item &d) {
        EXPECT_EQ(tid, worker.id());
        out = d;
        ++emitted;
    });
    worker.runMetadataOnce(in);
    EXPECT_EQ(emitted, 1);
    // The worker outlives this call, so a connection left in place would write to dead locals on
    // the next run and count its signal twice.
    worker.disconnect();
    return out;
}

TEST(Analysis, FilesThatDoNotOpenAreErrorsWithFieldsKept)
{
    QTemporaryDir tmp;
    QFile text(tmp.filePath("notes.CR2"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is not a raw file at all, only text");
    text.close();
    QFile empty(tmp.filePath("empty.CR3"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();

    // One worker takes all five paths in turn, so a refusal must not upset the analysis that
    // follows.
    OMBR_ProcessingThread worker(3);
    auto log = std::make_unique<WarningLog>();
    for (const QString &path : {QString(), tmp.filePath("missing.CR2"), tmp.path(), tmp.filePath("notes.CR2"),
                                tmp.filePath("empty.CR3")}) {
        const CR2_data_item d = analyse(worker, path);
        EXPECT_EQ(d.detectionState, CR2_Error) << path.toStdString();
        EXPECT_EQ(d.make, "kept make");
        EXPECT_EQ(d.rawWidth, 17);
        EXPECT_EQ(d.groupId, 11);
        EXPECT_EQ(d.fileName, "name");
        EXPECT_EQ(d.filePath, path);
    }
    // The lines are copied out before the log is destroyed, and the comparison runs after that.
    const QStringList warnings = log->lines();
    log.reset();
    // Each refusal is in the debug log with its reason, the reader's or the analysis's own.
    EXPECT_EQ(warnings, QStringList({"Analysis: \"\" refused: no path given",
                                     "Analysis: \"" + tmp.filePath("missing.CR2") + "\" refused: it is not there",
                                     "Analysis: \"" + tmp.path() + "\" refused: it is no regular file",
                                     "Raw reader: analysis of \"" + tmp.filePath("notes.CR2") +
                                         "\" (frame 0) refused: not a supported raw file (-2): "
                                         "no raw format starts with 74 68 69 73 20 69 73 20",
                                     "Raw reader: analysis of \"" + tmp.filePath("empty.CR3") +
                                         "\" (frame 0) refused: not a supported raw file (-2): "
                                         "0 bytes are fewer than any raw header (16)"}));
}

} // namespace
