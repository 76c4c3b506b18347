/*
 * Keeps hue, saturation and value adjustments in one flat array, sized by SetDivisions and reached
 * through index(), which throws when there is no storage.
 */
#include "dng_hue_sat_map.h"

#include "dng_exception.h"
#include "dng_memory.h"

void dng_hue_sat_map::SetDivisions(uint32_t hueDivisions, uint32_t satDivisions, uint32_t valDivisions)
{
    if (valDivisions == 0)
        valDivisions = 1;
    // Unchanged divisions keep the deltas already set; any other size resets them all.
    if (hueDivisions == fHue && satDivisions == fSat && valDivisions == fVal)
        return;
    const uint32_t count = SafeUint32Mult(SafeUint32Mult(hueDivisions, satDivisions), valDivisions);
    // Called for its overflow check alone, before any member changes.
    SafeUint32Mult(count, uint32_t(sizeof(HSBModify)));
    fDeltas.assign(count, HSBModify());
    fHue = hueDivisions;
    fSat = satDivisions;
    fVal = valDivisions;
}

void dng_hue_sat_map::GetDivisions(uint32_t &hue, uint32_t &sat, uint32_t &val) const
{
    hue = fHue;
    sat = fSat;
    val = fVal;
}

uint32_t dng_hue_sat_map::index(uint32_t hue, uint32_t sat, uint32_t val) const
{
    if (fDeltas.empty())
        ThrowProgramError("Hue/saturation map has no storage");
    if (hue >= fHue || sat >= fSat || val >= fVal)
        ThrowProgramError("Hue/saturation map index out of range");
    // Saturation varies fastest, then hue: with 6 hues and 4 saturations, hue 2, sat 3, val 1
    // gives (1 * 6 + 2) * 4 + 3 = 35.
    return (val * fHue + hue) * fSat + sat;
}

void dng_hue_sat_map::SetDelta(uint32_t hue, uint32_t sat, uint32_t val, const HSBModify &modify)
{
    HSBModify m = modify;
    if (sat == 0)
        m.fValScale = 1.0f;
    fDeltas[index(hue, sat, val)] = m;
}

dng_hue_sat_map::HSBModify dng_hue_sat_map::GetDelta(uint32_t hue, uint32_t sat, uint32_t val) const
{
    return fDeltas[index(hue, sat, val)];
}
