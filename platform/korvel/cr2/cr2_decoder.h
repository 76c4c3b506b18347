/*
 * Declares the factory for CR2 decoders; the caller owns the result.
 */
#pragma once

#include "format_decoder.h"

std::unique_ptr<KorvelFormatDecoder> makeCr2Decoder();
