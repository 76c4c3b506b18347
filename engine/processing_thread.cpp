#include "engine/processing_thread.h"

#include "engine/cpu_budget.h"
#include "engine/output_paths.h"
#include "engine/progress_codes.h"
#include "engine/raw/korvel_exif.h"

#include "dng_host.h"
#include "dng_image.h"

#include <QFileInfo>
#include <QThread>

namespace {

// Each frame's coded data and raw plane: the two frames decode at once.
constexpr size_t kKeptFrameBuffers = 4;

} // namespace

OMBR_ProcessingThread::OMBR_ProcessingThread(int id, QObject *parent)
    : QObject(parent), threadId(id), rawReader(std::make_unique<Korvel_EXIF>(0)),
      secondReader(std::make_unique<Korvel_EXIF>(0)), frameReader(rawReader.get()),
      dngHost(std::make_unique<dng_host>(nullptr, nullptr))
{
    // One file's tiles are encoded on every core, so a single file is split as fast as a run.
    dngHost->SetMaxEncodeThreads(unsigned(QThread::idealThreadCount()));
    // Cores that other workers free while a file is written join its tile encoder.
    dngHost->SetExtraCoreSource([]() -> std::shared_ptr<void> {
        if (CpuBudget::shared().free() <= 0)
            return nullptr;
        auto core = std::make_shared<CpuBudget::Lease>(1);
        return core->extra() > 0 ? std::shared_ptr<void>(std::move(core)) : nullptr;
    });
    // The two readers take turns with a frame's coded data and raw planes, kept from frame to
    // frame and from file to file.
    auto pool = std::make_shared<korvel::BufferPool>(kKeptFrameBuffers);
    rawReader->setBufferPool(pool);
    secondReader->setBufferPool(pool);
}

OMBR_ProcessingThread::~OMBR_ProcessingThread()
{
    OutputPathReservations::instance().releaseAll(this);
    rawImage.reset(); // it shows a reader's plane
    dngHost.reset();
    frameReader = nullptr;
    secondReader.reset();
    rawReader.reset();
    createdFolders.clear();
}

void OMBR_ProcessingThread::report(int code, const CR2_job_item &job, const QString &text)
{
    lastCode = code;
    emit itemProgress(threadId, code, job.groupId, text);
}

void OMBR_ProcessingThread::runOnce(CR2_job_item job)
{
    // Nothing may leave the call, and the controller counts this worker busy until the
    // closing signal: it goes out on every path.
    try {
        convert(job);
    } catch (...) {
        report(ProgressCannotDecode, job, QFileInfo(job.sourcePath).fileName());
    }
    OutputPathReservations::instance().endJob(this, writtenNamesRun, writtenNames);
    writtenNames.clear();
    emit processingFinished(threadId);
}
