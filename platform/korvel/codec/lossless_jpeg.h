#pragma once
// Lossless JPEG (ITU-T T.81 process 14, Huffman coded, predictors 1 to 7), decoded line by line.

#include "io/refusal.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace korvel {

struct LosslessJpegHuffman {
    bool defined = false;
    uint8_t counts[17] = {0};   // counts[n]: codes of length n
    std::vector<uint8_t> values;
};

struct LosslessJpegHeader {
    int precision = 0;          // P
    int lines = 0;              // Y
    int samplesPerLine = 0;     // X, per component
    int components = 0;         // Nf (= Ns)
    int componentTable[4] = {0, 0, 0, 0};
    int hv[4] = {0, 0, 0, 0};   // sampling factors, H << 4 | V
    int predictor = 0;          // Ss
    int pointTransform = 0;     // Al
    int restartInterval = 0;    // in MCUs, 0 = none
    LosslessJpegHuffman tables[4];
    size_t scanOffset = 0;      // first byte of the entropy-coded data

    // X * Nf: samples in one decoded line.
    size_t lineLength() const { return size_t(samplesPerLine) * size_t(components); }
};

enum class LosslessJpegStatus {
    Ok,
    NotJpeg,       // no SOI or no SOF3/SOS before the data ends
    Unsupported,   // a JPEG we do not decode (other processes, subsampling, partial scans)
    Corrupt,       // damaged tables, headers or entropy-coded data
};

// Reads the markers from SOI up to and including SOS. Whatever is not Ok says why in why, when
// given.
LosslessJpegStatus parseLosslessJpegHeader(const uint8_t *data, size_t size, LosslessJpegHeader &header,
                                           Refusal *why = nullptr);

// The most bytes a stream with this header can take up to its end: the header, every sample at
// the longest code its component's table holds (code and extra bits), every coded byte stuffed
// (0xFF 0x00), each restart interval padded to a byte and closed by its marker, then EOI.
uint64_t mostLosslessJpegBytes(const LosslessJpegHeader &header);

// Decodes the scan that the header describes; sink receives every line (lineLength() samples)
// in order. Fails with Corrupt on an invalid code or when the data runs out before the last line.
LosslessJpegStatus decodeLosslessJpeg(const uint8_t *data, size_t size, const LosslessJpegHeader &header,
                                      const std::function<void(const uint16_t *line, size_t length)> &sink,
                                      Refusal *why = nullptr);

} // namespace korvel
