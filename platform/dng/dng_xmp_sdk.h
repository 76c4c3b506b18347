#pragma once

// The kit's XMP layer. It is initialised once per process (the main window does it); the DNG
// files the kit writes carry no XMP packet.
class dng_xmp_sdk
{
public:
    // Safe to call from any thread and any number of times; the work happens once.
    // Returns false when the XML parser beneath the layer cannot be set up.
    static bool InitializeSDK();
    static bool IsInitialized();
    static void TerminateSDK();
};
