#include "dng_xmp_sdk.h"

#include <atomic>
#include <expat.h>
#include <mutex>

namespace {
std::mutex gLock;
std::atomic<bool> gInitialized{false};
} // namespace

bool dng_xmp_sdk::InitializeSDK()
{
    std::lock_guard<std::mutex> lock(gLock);
    if (gInitialized)
        return true;
    // The layer's only dependency is the XML parser; make sure one can be created.
    XML_Parser parser = XML_ParserCreateNS("UTF-8", ' ');
    if (!parser)
        return false;
    XML_ParserFree(parser);
    gInitialized = true;
    return true;
}

bool dng_xmp_sdk::IsInitialized()
{
    return gInitialized;
}

void dng_xmp_sdk::TerminateSDK()
{
    std::lock_guard<std::mutex> lock(gLock);
    gInitialized = false;
}
