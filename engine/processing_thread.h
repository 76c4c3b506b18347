#pragma once

#include "engine/raw_frame.h"
#include "engine/records.h"
#include "engine/thumbnail/hevc_decoder.h"
#include "engine/thumbnail/pq_transform.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <utility>

class Korvel_EXIF;
class QDir;
class dng_exif;
class dng_host;
class dng_image;
class dng_write_run;
struct ConversionJob;
struct ConversionStep;
struct PairCheck;

// A both-frames job's two DNG paths, resolved together when the job starts.
struct OutputPair
{
    // DNG #1's path: the one to write, or where a DNG #1 was found when the job completes a pair.
    QString first;
    // DNG #2's path, numbered with DNG #1; asked for again once frame 1 is decoded.
    QString second;
    // Under "Create -(1)", the number both names carry; 0 for the names as wanted.
    int number = 0;
    // A DNG #1 is there already ("Skip"): only DNG #2 is written, once that DNG #1 is found to
    // be this shot's.
    bool completing = false;
};

// One worker of the conversion engine. It lives on a thread of its own and runs one analysis
// or one conversion per queued call, answering only through its signals.
class OMBR_ProcessingThread : public QObject
{
    Q_OBJECT

public:
    static constexpr int HistogramSize = 16400;

    OMBR_ProcessingThread(int id, QObject *parent = nullptr);
    ~OMBR_ProcessingThread() override;

    int id() const { return threadId; }
    // The names this worker's jobs write stay held for run until it releases them; without one,
    // each job's names go when it ends.
    void keepWrittenNamesFor(const void *run) { writtenNamesRun = run; }
    // The run whose writes the next jobs are, handed over while the worker is idle; without one,
    // each DNG's stream cleans its folder itself.
    void writeIn(std::shared_ptr<dng_write_run> run) { writeRun = std::move(run); }
    const QMap<QString, QString> &createdFolderCache() const { return createdFolders; }
    const Korvel_EXIF *reader() const { return rawReader.get(); }

signals:
    void itemProgress(int tid, int code, int groupid, QString);
    void processingFinished(int);
    void metadataProcessed(int tid, CR2_data_item);

public slots:
    void runOnce(CR2_job_item job);
    void runMetadataOnce(CR2_data_item item);
    QString makeOutputFilename(const CR2_job_item &job, const QString &base);

private:
    // Resolves one output path under policy (the job's, as a rule); *reported tells whether a
    // progress code went out.
    QString resolveOutputPath(const CR2_job_item &job, const QString &base, quint32 policy, bool *reported);
    QString chooseOutputFolder(const CR2_job_item &job, bool *reported);
    // The job's output folder when it can take a file named base; empty after code 13 or 18.
    QString checkedOutputFolder(const CR2_job_item &job, const QString &base, bool *reported);
    // Resolves and claims both names of a both-frames job at its start; false when the job ends,
    // *reported telling whether a progress code went out.
    bool resolvePair(const CR2_job_item &job, OutputPair &pair, bool *reported);
    // Claims the pair's names with the first number from `from` at which both are free; false
    // after code 17.
    bool claimNumberedPair(const CR2_job_item &job, const QDir &dir, int from, OutputPair &pair);
    // Claims bases in dir, each numbered n (as wanted for 0), with the first n from `from` to 9 at
    // which all are free (in *number); empty after code 17.
    QStringList claimNumbered(const CR2_job_item &job, const QDir &dir, const QStringList &bases, int from,
                              int *number = nullptr);
    // The path to try when the DNG for base found taken at the moment it was named: under the
    // numbered policy the next free numbered name (for a pair's DNG #1, the next number free for
    // both DNGs; a pair's DNG #2 has none), else none (code 16: the DNG is skipped).
    QString nameAfterTaken(const CR2_job_item &job, const QString &base, const QString &taken, OutputPair *pair);
    // Whether one DNG of a pair may be written beside what is at the other's path: nothing, the
    // file this job wrote, or a DNG of this shot. Otherwise code 16 with that name (23 under no
    // policy), or code 19 with this DNG's name when the other's path cannot be looked at; the
    // reason goes to the debug log.
    bool besideItsPair(const ConversionJob &state, const QString &otherPath);
    void refuseBeside(const ConversionJob &state, const QString &otherPath, const PairCheck &check);
    void report(int code, const CR2_job_item &job, const QString &text);
    // Ends the job on a source it cannot convert: code 21 with text, and why to the debug log
    // (empty when the reader or the check that refused has logged it).
    void refuseSource(const CR2_job_item &job, const QString &why, const QString &text);
    // One job; whatever it throws ends it as refused, with the reason.
    void convert(const CR2_job_item &job);
    void convertSteps(ConversionJob &state);
    // A DNG #1 kept unnamed for its pair's DNG #2 was named with it (code 9), or goes (code 19);
    // secondFate: what became of the old DNG #2 when it is not back as it was, for the log.
    void settleHeldFirst(ConversionJob &state, bool named, const QString &secondFate = QString());
    QByteArray makePreviewJpeg(const QString &sourcePath);
    RawPlane currentPlane() const;
    // Makes rawImage show the frame in hand's plane, its black levels taken off first when asked.
    bool showPlaneAsImage(bool subtract, const int32_t black[4]);
    void buildHistogram();
    // One frame's decode and its black levels; false when the job ends (code 21 sent).
    bool decodeFrame(const ConversionStep &step, ConversionJob &state);
    // One frame's DNG, with its progress codes; false when the job ends (code 22 sent or the
    // source changed). A failed write (code 19) leaves no raw image behind and lets the job go on;
    // path becomes the one written, when the name wanted was taken meanwhile.
    bool writeDng(const ConversionStep &step, ConversionJob &state, QString &path, std::unique_ptr<dng_exif> &exif);

    int threadId;
    int lastCode = 0; // the code report() sent last
    const void *writtenNamesRun = nullptr;
    std::shared_ptr<dng_write_run> writeRun;
    QStringList writtenNames; // by the job running
    std::unique_ptr<Korvel_EXIF> rawReader;
    // Opens and decodes frame 1 of a job, so that it can decode while DNG #1 is written.
    std::unique_ptr<Korvel_EXIF> secondReader;
    // The reader holding the frame in hand, one of the two above.
    Korvel_EXIF *frameReader = nullptr;
    std::unique_ptr<dng_host> dngHost;
    // The frame being written: a view of frameReader's plane, empty between writes.
    std::unique_ptr<dng_image> rawImage;
    HevcDecoder hevcDecoder;
    PqToSrgbTransform pqTransform;
    // Mirrored output folders this worker has created, keyed by their exact path.
    QMap<QString, QString> createdFolders;
    qint32 histogram[HistogramSize];
};
