/*
 * Checks the data and job records as plain values and as Qt meta-types: their defaults,
 * independent copies, registration, and passage through queued calls and signals between threads.
 * The sample functions build filled records that serve as both input and expected result. Receiver
 * notes what arrived and on which thread, and Sender provides a signal to emit from a worker.
 * Whether the list types were registered at start-up is recorded during static initialisation,
 * since later use of their ids registers them.
 */
#include "common/event_loop.h"
#include "engine/hevc_image.h"
#include "engine/records.h"

#include <QMetaType>
#include <QSequentialIterable>
#include <QVariant>
#include <QObject>
#include <QThread>
#include <gtest/gtest.h>
#include <chrono>
#include <future>

namespace {

// Checked before any test asks for a list type's id.
const bool jobListRegisteredAtStart = QMetaType::type("CR2_job_list") != QMetaType::UnknownType;
// Looking a type up by name does not register it, whereas qMetaTypeId does. Asked inside a test,
// the answer would depend on which tests had run before.
const bool dataListRegisteredAtStart = QMetaType::type("QList<CR2_data_item>") != QMetaType::UnknownType;

// Each field differs from its default, so one lost in a copy or a queued call makes the comparison
// with a fresh sample fail.
CR2_data_item sampleItem()
{
    CR2_data_item d;
    d.groupId = 7;
    d.detectionState = 4;
    d.filePath = QStringLiteral("/photos/a/IMG_0001.CR3");
    d.fileName = QStringLiteral("IMG_0001.CR3");
    d.dirPath = QStringLiteral("/photos/a");
    d.suffix = QStringLiteral("CR3");
    d.make = QStringLiteral("Canon");
    d.model = QStringLiteral("EOS R5");
    d.serial = QStringLiteral("012345678901");
    d.rawWidth = 8352;
    d.rawHeight = 5586;
    d.shotDate = QDateTime(QDate(2026, 3, 1), QTime(12, 30, 5));
    return d;
}

CR2_job_item sampleJob()
{
    CR2_job_item j;
    j.groupId = 3;
    // Adds up to 0x28D, which differs from the default of 5, so an options value left at its
    // default is noticed.
    j.options = 0x1 | 0x4 | 0x8 | 0x80 | 0x200;
    j.sourcePath = QStringLiteral("/in/sub/IMG_2.CR2");
    j.outputFolder = QStringLiteral("/out/sub");
    j.firstOutputName = QStringLiteral("IMG_2-1.dng");
    j.secondOutputName = QStringLiteral("IMG_2-2.dng");
    j.mirrorRoot = QStringLiteral("/out");
    j.mirrorSubPath = QStringLiteral("sub");
    return j;
}

// The slots take records by value and can be called by name through invokeMethod. They run
// directly in the caller's thread or, when queued, in the thread the object lives in, which is
// what the stored thread pointers reveal.
class Receiver : public QObject
{
    Q_OBJECT
public:
    CR2_data_item lastItem;
    CR2_job_item lastJob;
    QThread *itemThread = nullptr;
    QThread *jobThread = nullptr;
    int calls = 0;
public slots:
    void takeItem(CR2_data_item d) { lastItem = d; itemThread = QThread::currentThread(); ++calls; }
    void runOnce(CR2_job_item j) { lastJob = j; jobThread = QThread::currentThread(); ++calls; }
};

class Sender : public QObject
{
    Q_OBJECT
signals:
    void metadataProcessed(int tid, CR2_data_item d);
};

} // namespace

TEST(Records, DefaultsAreThoseOfTheRecordTables)
{
    CR2_data_item d;
    EXPECT_EQ(d.groupId, -1);
    EXPECT_EQ(d.detectionState, 0);
    for (const QString *s : {&d.filePath, &d.fileName, &d.dirPath, &d.suffix, &d.make, &d.model, &d.serial})
        EXPECT_TRUE(s->isEmpty());
    EXPECT_EQ(d.rawWidth, 0);
    EXPECT_EQ(d.rawHeight, 0);
    EXPECT_TRUE(d.shotDate.isNull());

    CR2_job_item j;
    EXPECT_EQ(j.groupId, -1);
    EXPECT_EQ(j.options, 5u);
    for (const QString *s : {&j.sourcePath, &j.outputFolder, &j.firstOutputName, &j.secondOutputName,
                             &j.mirrorRoot, &j.mirrorSubPath})
        EXPECT_TRUE(s->isEmpty());

    HevcImage h;
    EXPECT_EQ(h.pixelFormat, 0u);
    EXPECT_EQ(h.width, 0);
    EXPECT_EQ(h.height, 0);
    EXPECT_TRUE(h.pixels.empty());
    EXPECT_EQ(h.colourKind, 0);
    // The OR is 0 only if all three codes are 0.
    EXPECT_EQ(h.colourPrimaries | h.transferCharacteristics | h.matrixCoefficients, 0);
    EXPECT_TRUE(h.fullRange);
    EXPECT_TRUE(h.iccProfile.empty());
}

TEST(Records, CopiesShareTextAndStayIndependent)
{
    const CR2_data_item src = sampleItem();
    CR2_data_item copy(src);
    EXPECT_EQ(copy, src);
    // constData does not detach, so equal pointers prove that both strings still share one buffer;
    // the assignment below then gives the copy its own text.
    EXPECT_EQ(copy.model.constData(), src.model.constData()); // implicitly shared, not copied
    copy.model = QStringLiteral("EOS R6");
    EXPECT_EQ(src.model, QStringLiteral("EOS R5"));

    CR2_job_item job;
    job = sampleJob();
    EXPECT_EQ(job, sampleJob());
    job.secondOutputName.clear();
    EXPECT_EQ(sampleJob().secondOutputName, QStringLiteral("IMG_2-2.dng"));
}

TEST(Records, RegisteredBeforeMainWithDeclaredFlags)
{
    for (const char *name : {"CR2_data_item", "CR2_job_item"}) {
        SCOPED_TRACE(name);
        const int id = QMetaType::type(name);
        ASSERT_NE(id, QMetaType::UnknownType);
        // 0x100 marks a type declared as a meta-type, 0x1 and 0x2 that it needs construction and
        // destruction. The movable flag, 0x4, must be absent.
        EXPECT_EQ(int(QMetaType::typeFlags(id)), 0x103);
    }
    EXPECT_EQ(registeredJobItemTypeId(), qMetaTypeId<CR2_job_item>());
    EXPECT_EQ(registeredDataItemTypeId(), qMetaTypeId<CR2_data_item>());
    // Uses the values taken at start-up, as other tests in this program register the list types by
    // asking for their ids.
    EXPECT_FALSE(jobListRegisteredAtStart);
    EXPECT_FALSE(dataListRegisteredAtStart);
}

TEST(Records, MetaTypeConstructsDefaultsAndCopies)
{
    const int id = qMetaTypeId<CR2_data_item>();
    // Without a source to copy, create builds a default record. It allocates, so each result has
    // to go back to destroy with the same type id.
    void *blank = QMetaType::create(id);
    EXPECT_EQ(*static_cast<CR2_data_item *>(blank), CR2_data_item());
    QMetaType::destroy(id, blank);

    const CR2_job_item src = sampleJob();
    void *copy = QMetaType::create(qMetaTypeId<CR2_job_item>(), &src);
    EXPECT_EQ(*static_cast<CR2_job_item *>(copy), src);
    QMetaType::destroy(qMetaTypeId<CR2_job_item>(), copy);
}

TEST(Records, ListTypesCarryTheirNames)
{
    EXPECT_STREQ(QMetaType::typeName(qMetaTypeId<CR2_job_list>()), "CR2_job_list");
    EXPECT_STREQ(QMetaType::typeName(qMetaTypeId<QList<CR2_data_item>>()), "QList<CR2_data_item>");
    // Same id however often it is asked for.
    EXPECT_EQ(qMetaTypeId<CR2_job_list>(), QMetaType::type("CR2_job_list"));
    // Registering a list type also registers its conversion to a sequential iterable, which lets a
    // QVariant be walked without knowing the element type.
    QVariant v = QVariant::fromValue(CR2_job_list{sampleJob(), CR2_job_item()});
    EXPECT_TRUE(v.canConvert<QVariantList>());
    EXPECT_EQ(v.value<QSequentialIterable>().size(), 2);
}

TEST(Records, QueuedCallsAndSignalsCarryEqualCopiesAcrossThreads)
{
    QThread worker;
    Receiver receiver;
    // Queued calls run in the thread the receiver lives in, so it is moved before anything is
    // posted. Calls posted before the worker's event loop is running wait in its queue.
    receiver.moveToThread(&worker);
    worker.start();

    const CR2_job_item job = sampleJob();
    // A queued call by name copies its argument through the meta-type system, so it needs the
    // record type to be registered.
    ASSERT_TRUE(QMetaObject::invokeMethod(&receiver, "runOnce", Qt::QueuedConnection,
                                          Q_ARG(CR2_job_item, job)));
    const CR2_data_item item = sampleItem();
    ASSERT_TRUE(QMetaObject::invokeMethod(&receiver, "takeItem", Qt::QueuedConnection,
                                          Q_ARG(CR2_data_item, item)));
    ASSERT_TRUE(processEventsUntil([&] { return receiver.calls == 2; }));
    worker.quit();
    // Once the worker has ended, the records it stored can be read here without a lock.
    worker.wait();

    EXPECT_EQ(receiver.lastJob, job);
    EXPECT_EQ(receiver.lastItem, item);
    EXPECT_EQ(receiver.jobThread, &worker);
    EXPECT_EQ(receiver.itemThread, &worker);
}

TEST(Records, SignalFromWorkerThreadArrivesOnGuiThread)
{
    QThread worker;
    Sender sender;
    sender.moveToThread(&worker);
    Receiver receiver; // lives on this (GUI) thread
    // The receiver is the context object, so the lambda runs in its thread, not in the one that
    // emits.
    QObject::connect(&sender, &Sender::metadataProcessed, &receiver,
                     [&receiver](int, CR2_data_item d) { receiver.takeItem(d); }, Qt::QueuedConnection);
    worker.start();
    CR2_data_item item = sampleItem();
    std::promise<void> changed;
    std::future<void> sent = changed.get_future();
    // The worker changes its item right after sending it; the receiver runs only afterwards, as
    // this thread handles no event until then.
    QMetaObject::invokeMethod(&sender, [&sender, &item, &changed] {
        // The queued connection copies the item during the emit, so the changes that follow must
        // not reach the receiver.
        emit sender.metadataProcessed(1, item);
        item.model = QStringLiteral("changed after sending");
        item.filePath.append(QStringLiteral("/more"));
        // Fulfilling the promise comes last, so the main thread reads item only after the worker
        // has finished changing it.
        changed.set_value();
    }, Qt::QueuedConnection);
    const bool inTime = waitUntil([&sent] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // The posted lambda holds references to locals of this test, so the worker is stopped before
    // the assertion below can return and destroy them.
    if (!inTime) {
        worker.quit();
        worker.wait();
    }
    ASSERT_TRUE(inTime) << "the worker thread did not send";
    ASSERT_TRUE(processEventsUntil([&] { return receiver.calls == 1; }));
    worker.quit();
    worker.wait();
    EXPECT_EQ(item.model, QStringLiteral("changed after sending"));
    // The delivered copy still has the model EOS R5 and the path without "/more".
    EXPECT_EQ(receiver.lastItem, sampleItem());
    EXPECT_EQ(receiver.itemThread, QThread::currentThread());
}

#include "records_test.moc"
