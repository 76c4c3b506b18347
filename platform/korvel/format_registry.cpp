#include "format_decoder.h"

#include "cr2/cr2_decoder.h"
#include "cr3/cr3_decoder.h"

// Each format decoder is listed here once; open_file tries them in this order.
const std::vector<KorvelFormatFactory> &korvelFormatFactories()
{
    static const std::vector<KorvelFormatFactory> factories = {
        &makeCr2Decoder,
        &makeCr3Decoder,
    };
    return factories;
}
