// Fuzz entry: the whole conversion of one file held in memory. The input is written to a file in
// a temporary folder (in /dev/shm where there is one), analysed, then converted with both frames
// into DNGs in the same folder, which are removed again. Nothing may crash, hang or leak.

#include "engine/output_paths.h"
#include "engine/processing_thread.h"
#include "engine/records.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

struct Workspace
{
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<OMBR_ProcessingThread> worker;

    Workspace()
    {
        const QString shm = QStringLiteral("/dev/shm");
        dir = std::make_unique<QTemporaryDir>(
            (QDir(shm).exists() ? shm : QDir::tempPath()) + QStringLiteral("/ombrelix-fuzz-XXXXXX"));
        worker = std::make_unique<OMBR_ProcessingThread>(0);
    }
};

Workspace &workspace()
{
    static int argc = 1;
    static char name[] = "conversion_fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // The worker releases its reservations when it goes: the registry must outlive it.
    OutputPathReservations::instance();
    static Workspace w;
    return w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Workspace &w = workspace();
    // The suffix follows the format the first bytes claim, as a camera names its files.
    const bool cr3 = size >= 12 && std::memcmp(data + 4, "ftypcrx ", 8) == 0;
    const QString source = w.dir->filePath(cr3 ? QStringLiteral("IMG_0001.CR3") : QStringLiteral("IMG_0001.CR2"));
    {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }

    CR2_data_item item;
    item.filePath = source;
    item.fileName = QFileInfo(source).fileName();
    item.dirPath = w.dir->path();
    w.worker->runMetadataOnce(item);

    CR2_job_item job;
    job.options = CR2_OptCompress | CR2_OptStandardProfile | CR2_OptOverwrite | CR2_OptBothFrames;
    job.sourcePath = source;
    job.outputFolder = w.dir->path();
    job.firstOutputName = QStringLiteral("IMG_0001-1.dng");
    job.secondOutputName = QStringLiteral("IMG_0001-2.dng");
    w.worker->runOnce(job);

    QDir out(w.dir->path());
    for (const QString &name : out.entryList(QDir::Files))
        out.remove(name);
    return 0;
}
