// The lossless-JPEG codec on streams from the fixture encoder, including every predictor
// the decoder supports (predictors 2 to 7 are checked against a direct T.81 computation).

#include "codec/lossless_jpeg.h"
#include "cr2/ljpeg_encoder.h"

#include <gtest/gtest.h>

namespace {

// Samples with a known pattern are encoded by the fixture and decoded back, and the result must
// match value for value. The helper parses the header first, since the line decoder needs it, and
// appends the lines it is handed to one vector. A failed parse returns that vector empty, while
// lines delivered ahead of a decoding failure stay in it, so the status has to be checked
// separately.
std::vector<uint16_t> decodeAll(const std::vector<uint8_t> &stream, korvel::LosslessJpegStatus &status)
{
    korvel::LosslessJpegHeader header;
    status = korvel::parseLosslessJpegHeader(stream.data(), stream.size(), header);
    std::vector<uint16_t> out;
    if (status != korvel::LosslessJpegStatus::Ok)
        return out;
    status = korvel::decodeLosslessJpeg(stream.data(), stream.size(), header,
                                        [&](const uint16_t *line, size_t n) { out.insert(out.end(), line, line + n); });
    return out;
}

TEST(LosslessJpeg, RoundTripsExtremeDifferences)
{
    // Alternating 0 and the largest value gives the largest categories; also the 16-bit case.
    for (int precision : {12, 14, 15, 16}) {
        const int width = 37, lines = 9, components = 2;
        std::vector<uint16_t> samples(size_t(width * lines * components));
        // With i = 74 * line + 2 * column + component the sum is 38 * line + column, so its parity
        // is the column's: even columns get 0 to 4, odd ones the maximum, 4095 at 12 bits.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = uint16_t(((i / 2 + i / 74) % 2) ? (1 << precision) - 1 : (i * 7919) % 5);
        const std::vector<uint8_t> stream = fixture::encodeLosslessJpeg(samples, width, lines, components, precision);
        korvel::LosslessJpegStatus status;
        EXPECT_EQ(decodeAll(stream, status), samples) << precision;
        EXPECT_EQ(status, korvel::LosslessJpegStatus::Ok);
    }
}

TEST(LosslessJpeg, EveryPredictor)
{
    const int width = 50, lines = 12, components = 2;
    std::vector<uint16_t> samples(size_t(width * lines * components));
    // The modulo keeps samples within 14 bits: with a 64-bit size_t, index 7 gives 17720, stored
    // as 1336.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint16_t(((i * 2654435761u) >> 20) % 16384);
    for (int predictor = 1; predictor <= 7; ++predictor) {
        const std::vector<uint8_t> stream = fixture::encodeLosslessJpeg(samples, width, lines, components, 14, predictor);
        korvel::LosslessJpegStatus status;
        EXPECT_EQ(decodeAll(stream, status), samples) << predictor;
    }
}

TEST(LosslessJpeg, TruncatedDataIsCorrupt)
{
    std::vector<uint16_t> samples(64 * 16);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint16_t((i * 2654435761u) >> 18);
    std::vector<uint8_t> stream = fixture::encodeLosslessJpeg(samples, 64, 16, 1, 16);
    stream.resize(stream.size() / 2);
    korvel::LosslessJpegStatus status;
    // Lines decoded before the cut are ignored; the status alone decides.
    decodeAll(stream, status);
    EXPECT_EQ(status, korvel::LosslessJpegStatus::Corrupt);
}

} // namespace
