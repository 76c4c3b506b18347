/*
 * Derives DNG metadata from the decoded raw values of one shot: baseline exposure, per-unit
 * calibration, as-shot neutral and orientation. The functions are independent and share just the
 * constant reference table. Input that fails a range test yields zero or an all-zero matrix or
 * vector rather than an error, so a caller has to recognise those results.
 */
#include "camera/camera_dng_values.h"

#include "camera/iso_exposure_offsets.h"

#include <cmath>

namespace {

constexpr double kBaselineReference = 13.66;

// Reference white-balance multipliers of each model's reference unit for one preset.
struct WbReference
{
    const char *model;
    int32_t wbPreset;
    float referenceMultipliers[3];
};

const WbReference kWbReferences[] = {
    {"EOS R5 Mark II", 1, {2.0629f, 1.0f, 1.5079f}},
    {"EOS R5", 1, {1.9249f, 1.0f, 1.8681f}},
    {"EOS R5 C", 1, {1.9248f, 1.0f, 1.8682f}},
    {"EOS R6 Mark III", 1, {1.8925f, 1.0f, 1.69536f}},
    {"EOS R6 Mark II", 1, {1.8927f, 1.0f, 1.4971f}},
    {"EOS R7", 1, {1.7813f, 1.0f, 1.5059f}},
    {"EOS R8", 1, {1.8927f, 1.0f, 1.4971f}},
    {"EOS R10", 255, {1.69831f, 1.0f, 1.73242f}},
    {"EOS R", 1, {1.9844f, 1.0f, 1.4629f}},
    {"EOS 5D Mark IV", 11, {2.251f, 1.0f, 1.2295f}},
};

// Matching the end of the key keeps "EOS R5" from catching a key that ends in "EOS R5 C".
const WbReference *findWbReference(const QString &cameraKey)
{
    for (const WbReference &row : kWbReferences)
        if (cameraKey.endsWith(QLatin1String(row.model), Qt::CaseSensitive))
            return &row;
    return nullptr;
}

} // namespace

float log2Positive(float x)
{
    if (!(x > 0.0f))
        return 0.0f;
    return std::log(x) / std::log(2.0f);
}

double baselineExposure(const CameraRawValues &raw, const QString &cameraKey)
{
    const float offset = isoExposureOffset(raw.isoSpeed, cameraKey);
    const int32_t black = raw.canonBlackLevel;
    const int32_t white = raw.canonWhiteLevel;
    // The offset test catches the -999 that stands for no offset. The level limits keep white -
    // black at 2 or more. Black 512 and white 16896 leave 16384 levels, so the result is 14 -
    // 13.66 = 0.34 plus the offset.
    if (!(offset > -500.0f) || black <= 0 || black >= 4096 || white <= 4096 || white >= 65536)
        return 0.0;
    const float levels = log2Positive(static_cast<float>(white - black));
    return (double(levels) - kBaselineReference) + double(offset);
}

dng_matrix cameraCalibration(const CameraRawValues &raw, const QString &cameraKey)
{
    dng_matrix calibration(3, 3);
    const WbReference *reference = findWbReference(cameraKey);
    if (!reference)
        return calibration;
    const int32_t *c = raw.wbCoefficients[reference->wbPreset];
    if (!(double(c[0]) > 0.05 && double(c[1]) > 0.05))
        return calibration;
    for (int k = 0; k < 3; ++k) {
        float ratio = static_cast<float>(c[k]) / static_cast<float>(c[1]);
        // Blue was not tested above, so a zero or negative coefficient arrives here; the floor
        // keeps the division below finite.
        if (ratio < 0.01f)
            ratio = 0.01f;
        // For an EOS R5 with red 2048 and green 1024 the ratio is 2 and the red entry 1.9249 / 2 =
        // 0.96245.
        calibration[k][k] = reference->referenceMultipliers[k] / ratio;
    }
    return calibration;
}

dng_vector asShotNeutral(const CameraRawValues &raw)
{
    dng_vector neutral(3);
    for (float m : raw.cameraMultipliers)
        if (!std::isfinite(m) || !(m > 0.01f))
            return neutral;
    const float *m = raw.cameraMultipliers;
    for (int k = 0; k < 3; ++k) {
        const float q = m[k] / m[1];
        // Multipliers 2, 1 and 1.6 give 0.5, 1 and 0.625.
        neutral[k] = 1.0 / double(q);
    }
    return neutral;
}

CameraOrientation orientationFromFlip(const CameraRawValues &raw)
{
    switch (raw.flip) {
    case 3:
        return CameraOrientation::Rotate180;
    case 5:
        return CameraOrientation::Rotate90CCW;
    case 6:
        return CameraOrientation::Rotate90CW;
    default:
        return CameraOrientation::Normal;
    }
}
