#pragma once

#include "engine/raw_frame.h"
#include "engine/records.h"
#include "engine/thumbnail/hevc_decoder.h"
#include "engine/thumbnail/pq_transform.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

class Korvel_EXIF;
class QDir;
class dng_exif;
class dng_host;
class dng_image;
struct ConversionJob;
struct ConversionStep;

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
    // Resolves one output path; *reported tells whether a progress code went out.
    QString resolveOutputPath(const CR2_job_item &job, const QString &base, bool *reported);
    QString chooseOutputFolder(const CR2_job_item &job, bool *reported);
    // The first free numbered name for base in dir, claimed; empty after code 17.
    QString claimNumberedName(const CR2_job_item &job, const QDir &dir, const QString &base);
    // The path to try when the DNG for base found taken at the moment it was named: the next free
    // numbered name under the numbered policy, else none (code 16: the DNG is skipped).
    QString nameAfterTaken(const CR2_job_item &job, const QString &base, const QString &taken);
    void report(int code, const CR2_job_item &job, const QString &text);
    void convert(const CR2_job_item &job);
    QByteArray makePreviewJpeg(const QString &sourcePath);
    // Opens frame of sourcePath; refusals are logged under it.
    bool openFrame(int frame, const QString &sourcePath);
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
