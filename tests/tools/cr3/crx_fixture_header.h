#pragma once

// The reader's CMP1 image header for a fixture frame geometry, for tests and benchmarks that
// drive the CRX frame decoder directly.

#include "crx/crx_header.h"
#include "crx_fixture_encoder.h"

namespace fixture::crx {

inline korvel::crx::ImageHeader imageHeaderFor(const FrameGeometry &g)
{
    korvel::crx::ImageHeader h;
    h.width = g.width;
    h.height = g.height;
    h.tileWidth = g.tileWidth;
    h.tileHeight = g.tileHeight;
    h.bits = uint8_t(g.bits);
    h.planes = 4;
    h.sampleHeaderSize = sampleHeaderSize(g);
    return h;
}

} // namespace fixture::crx
