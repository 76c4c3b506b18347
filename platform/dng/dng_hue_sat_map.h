#pragma once

#include <cstdint>
#include <vector>

// A hue/saturation/value table as the DNG profile tags carry it.
class dng_hue_sat_map
{
public:
    struct HSBModify
    {
        float fHueShift = 0.0f;
        float fSatScale = 0.0f;
        float fValScale = 0.0f;
    };

    // A value count of 0 counts as 1. Changing the divisions replaces the entries by zeros.
    // Throws when the entry count overflows 32 bits.
    void SetDivisions(uint32_t hueDivisions, uint32_t satDivisions, uint32_t valDivisions = 1);
    void GetDivisions(uint32_t &hue, uint32_t &sat, uint32_t &val) const;
    uint32_t HueDivisions() const { return fHue; }
    uint32_t SatDivisions() const { return fSat; }
    uint32_t ValDivisions() const { return fVal; }
    uint32_t DeltasCount() const { return uint32_t(fDeltas.size()); }
    bool IsValid() const { return !fDeltas.empty(); }

    // The value scale of an entry at saturation index 0 is always 1.0. Throws outside the map.
    void SetDelta(uint32_t hue, uint32_t sat, uint32_t val, const HSBModify &modify);
    HSBModify GetDelta(uint32_t hue, uint32_t sat, uint32_t val) const;
    // Entries in file order: saturation fastest, then hue, then value.
    const std::vector<HSBModify> &Deltas() const { return fDeltas; }

private:
    uint32_t index(uint32_t hue, uint32_t sat, uint32_t val) const;

    uint32_t fHue = 0;
    uint32_t fSat = 0;
    uint32_t fVal = 0;
    std::vector<HSBModify> fDeltas;
};
