#pragma once

#include "format_decoder.h"

// CR3: ISO BMFF container with Canon metadata boxes and CRX-coded raw tracks.
std::unique_ptr<KorvelFormatDecoder> makeCr3Decoder();
