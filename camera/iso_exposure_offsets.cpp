/*
 * Gives the exposure offset of a camera model at an ISO speed. Compact runs of equal offsets are
 * expanded once, during static initialisation, into one offset per ISO step for each model. A
 * lookup then matches the model by the end of the key, finds the nearest ISO step and reads the
 * offset at that index.
 */
#include "camera/iso_exposure_offsets.h"

#include <cmath>

const int32_t isoTable[kIsoTableSize] = {
    32,     35,     40,     50,     64,     70,     80,     100,    125,    140,    160,    200,
    250,    280,    320,    400,    500,    560,    640,    800,    1000,   1100,   1250,   1600,
    2000,   2200,   2500,   3200,   4000,   4500,   5000,   6400,   8000,   9000,   10000,  12800,
    16000,  18000,  20000,  25600,  32000,  36000,  40000,  51200,  64000,  72000,  80000,  102400,
    128000, 144000, 160000, 204800, 256000, 288000, 320000, 409600,
};

namespace {

// One run of equal offsets: indexes from the end of the previous run up to last.
struct OffsetRun
{
    // Inclusive index into isoTable.
    int last;
    float offset;
};

struct ModelOffsets
{
    const char *model;
    // Unused places are zero-filled.
    OffsetRun runs[20];
};

const ModelOffsets kR5Runs = {
    "EOS R5",
    {{6, -0.69f}, {7, 0.01f}, {11, -0.09f}, {12, 0.01f}, {13, -0.09f}, {14, -0.10f}, {19, -0.05f},
     {20, -0.10f}, {21, -0.05f}, {22, -0.10f}, {23, -0.05f}, {24, -0.10f}, {31, -0.05f}, {32, -0.10f},
     {34, -0.05f}, {35, -0.15f}, {46, -0.10f}, {55, 0.30f}},
};
// Offset 0.21 covers indexes 0 to 14 (ISO 32 to 320), 0.35 covers 15 to 50 (400 to 160000) and
// 0.61 the rest.
const OffsetRun kR6MarkIIRuns[] = {{14, 0.21f}, {50, 0.35f}, {55, 0.61f}};

// Copies a run list under another model name; count must not exceed the 20 places.
ModelOffsets sameAs(const char *model, const OffsetRun *runs, int count)
{
    ModelOffsets m{model, {}};
    for (int i = 0; i < count; ++i)
        m.runs[i] = runs[i];
    return m;
}

const ModelOffsets kModels[kIsoExposureOffsetModels] = {
    {"EOS R5 Mark II", {{14, 0.37f}, {50, 0.36f}, {55, 0.61f}}},
    sameAs("EOS R5 C", kR5Runs.runs, 18),
    kR5Runs,
    {"EOS R6 Mark III", {{6, -0.80f}, {14, 0.20f}, {35, 0.35f}, {55, 0.20f}}},
    sameAs("EOS R6 Mark II", kR6MarkIIRuns, 3),
    {"EOS R7", {{14, 0.46f}, {55, 0.51f}}},
    sameAs("EOS R8", kR6MarkIIRuns, 3),
    {"EOS R10", {{7, 0.51f}, {10, 0.36f}, {14, 0.31f}, {55, 0.46f}}},
    {"EOS R", {{6, -0.53f}, {13, 0.32f}, {30, 0.48f}, {55, 0.23f}}},
    {"EOS 5D Mark IV", {{6, -0.93f}, {13, 0.07f}, {55, 0.23f}}},
};

CR2_iso_exposure_offsets offsetList[kIsoExposureOffsetModels];

// Must stay below kModels and offsetList, which have to be constructed before this constructor
// reads and writes them.
struct OffsetListInitialiser
{
    OffsetListInitialiser()
    {
        for (int m = 0; m < kIsoExposureOffsetModels; ++m) {
            offsetList[m].model = QString::fromLatin1(kModels[m].model);
            int index = 0;
            // The index carries on from run to run, so runs must be in rising order and end at 55
            // to cover the table. Zero-filled places after the last run write nothing, as the
            // index is already past their last of 0.
            for (const OffsetRun &run : kModels[m].runs)
                for (; index <= run.last && index < kIsoTableSize; ++index)
                    offsetList[m].offsets[index] = run.offset;
        }
    }
} offsetListInitialiser;

} // namespace

const CR2_iso_exposure_offsets (&isoExposureOffsetList)[kIsoExposureOffsetModels] = offsetList;

int nearestIsoIndex(int32_t iso)
{
    const float b = static_cast<float>(iso);
    // The limits come to about 450560 above and 28.8 below, so ISO 29 is accepted and 28 is not.
    if (b > static_cast<float>(isoTable[kIsoTableSize - 1]) * 1.1f)
        return kNoIsoIndex;
    if (b < static_cast<float>(isoTable[0]) * 0.9f)
        return kNoIsoIndex;
    int best = 0;
    float bestDistance = std::fabs(b / static_cast<float>(isoTable[0]) - 1.0f);
    for (int i = 1; i < kIsoTableSize; ++i) {
        // Distance is relative to the table entry. ISO 450 is 0.125 from 400 but 0.1 from 500, so
        // 500 wins although both are 50 away.
        const float distance = std::fabs(b / static_cast<float>(isoTable[i]) - 1.0f);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

float isoExposureOffset(float isoSpeed, const QString &cameraKey)
{
    const CR2_iso_exposure_offsets *match = nullptr;
    // Unlike the profile lookup, this one is case-sensitive: a lower-cased key finds no offset.
    for (const CR2_iso_exposure_offsets &record : offsetList)
        if (cameraKey.endsWith(record.model, Qt::CaseSensitive)) {
            match = &record;
            break;
        }
    if (!match)
        return kNoExposureOffset;
    // Truncated toward zero; NaN and speeds beyond 32 bits have no step.
    if (!(double(isoSpeed) > -2147483649.0 && double(isoSpeed) < 2147483648.0))
        return kNoExposureOffset;
    const int index = nearestIsoIndex(static_cast<int32_t>(isoSpeed));
    if (index == kNoIsoIndex)
        return kNoExposureOffset;
    return match->offsets[index];
}
