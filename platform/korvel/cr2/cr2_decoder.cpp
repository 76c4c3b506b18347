#include "cr2/cr2_decoder.h"

#include "korvel.h"

#include <cstring>

namespace {

class Cr2Decoder : public KorvelFormatDecoder {
public:
    const char *formatName() const override { return "CR2"; }
    const char *decoderName() const override { return "lossless_jpeg_load_raw()"; }
    bool identify(const uint8_t *head, size_t length) const override
    {
        return length >= 16 && std::memcmp(head, "II*\0", 4) == 0 && head[8] == 'C' && head[9] == 'R' && head[10] == 2;
    }
    int open(Korvel &) override { return KORVEL_ERROR_NOT_DECODED; }
    int unpack(Korvel &) override { return KORVEL_ERROR_NOT_DECODED; }
};

} // namespace

std::unique_ptr<KorvelFormatDecoder> makeCr2Decoder()
{
    return std::make_unique<Cr2Decoder>();
}
