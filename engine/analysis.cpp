#include "engine/processing_thread.h"

#include <QFileInfo>

void OMBR_ProcessingThread::runMetadataOnce(CR2_data_item item)
{
    const QFileInfo info(item.filePath);
    if (item.filePath.isEmpty() || !info.isFile() || !info.isReadable())
        item.detectionState = CR2_Error;
    else
        item.detectionState = CR2_Error; // no raw reader in this build yet
    emit metadataProcessed(threadId, item);
}
