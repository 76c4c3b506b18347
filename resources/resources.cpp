/*
 * Registers the linked-in Qt resources once per process.
 */
#include "resources/resources.h"

#include <QtGlobal>
#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initOmbrelixQrc() { Q_INIT_RESOURCE(ombrelix); }

void ombrelixInitResources()
{
    static std::once_flag once;
    std::call_once(once, initOmbrelixQrc);
}
