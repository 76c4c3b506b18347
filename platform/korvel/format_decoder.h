#pragma once
// One raw format: identification, metadata parsing into Korvel::imgdata, and frame decoding.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class Korvel;

class KorvelFormatDecoder {
public:
    virtual ~KorvelFormatDecoder() = default;

    // "CR2", "CR3" ...
    virtual const char *formatName() const = 0;
    // Name of the frame decoder, reported by Korvel::get_decoder_info.
    virtual const char *decoderName() const = 0;
    // True when the first bytes of the file (up to 64) look like this format.
    virtual bool identify(const uint8_t *head, size_t length) const = 0;
    // Parses the metadata into reader.imgdata for reader.imgdata.params.frame_selector.
    virtual int open(Korvel &reader) = 0;
    // Decodes the selected frame into a plane from reader.allocateRawPlane().
    virtual int unpack(Korvel &reader) = 0;
    // Loads the thumbnail; the default reads imgdata.thumbnail_source from the stream and refuses
    // a JPEG thumbnail that does not start with a JPEG start-of-image marker.
    virtual int unpackThumb(Korvel &reader);
};

using KorvelFormatFactory = std::unique_ptr<KorvelFormatDecoder> (*)();

// Every format decoder, in the order open_file tries them (format_registry.cpp).
const std::vector<KorvelFormatFactory> &korvelFormatFactories();
