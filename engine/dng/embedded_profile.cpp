/*
 * Turns a camera record into the profile object that goes into the DNG. The matrices are copied
 * first, then, with the standard-profile option, the tables, each passing through loadHueSatMap
 * after its size is checked against the record's array. A table that is refused is left out, and
 * the profile is still returned.
 */
#include "engine/dng/embedded_profile.h"

#include "camera/camera_profile.h"
#include "engine/dng/dng_identifiers.h"
#include "engine/records.h"

#include "dng_camera_profile.h"
#include "dng_hue_sat_map.h"

#include <iterator>

namespace {

// The nine floats lie row by row: m[5] becomes row 1, column 2.
dng_matrix matrixOf(const float (&m)[9])
{
    dng_matrix out(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[uint32_t(r)][uint32_t(c)] = double(m[r * 3 + c]);
    return out;
}

} // namespace

bool loadHueSatMap(dng_hue_sat_map &map, int32_t hueDivisions, int32_t satDivisions, int32_t valDivisions,
                   const double *table, int64_t count)
{
    // The product is taken in 32-bit arithmetic, as the table dimensions are.
    const int64_t expected = int64_t(int32_t(uint32_t(hueDivisions) * uint32_t(satDivisions) *
                                             uint32_t(valDivisions) * 3u));
    // The signs need their own test, since two negative divisions give a positive product: -2 x -2
    // x 1 x 3 is 12, which a matching count would pass.
    if (count != expected || hueDivisions < 0 || satDivisions < 0 || valDivisions < 0)
        return false;
    map.SetDivisions(uint32_t(hueDivisions), uint32_t(satDivisions), uint32_t(valDivisions));
    for (int32_t v = 0; v < valDivisions; ++v)
        for (int32_t h = 0; h < hueDivisions; ++h)
            for (int32_t s = 0; s < satDivisions; ++s) {
                // Three doubles per entry: with 2 hue and 3 saturation divisions, v 1, h 1, s 2
                // gives ((1 * 2 + 1) * 3 + 2) * 3 = 33, the start of the twelfth entry.
                const double *e = table + ((int64_t(v) * hueDivisions + h) * satDivisions + s) * 3;
                dng_hue_sat_map::HSBModify m;
                m.fHueShift = float(e[0]);
                m.fSatScale = float(e[1]);
                m.fValScale = float(e[2]);
                map.SetDelta(uint32_t(h), uint32_t(s), uint32_t(v), m);
            }
    return true;
}

std::unique_ptr<dng_camera_profile> buildEmbeddedProfile(const CR2_camera_profile *record, uint32_t options)
{
    auto profile = std::make_unique<dng_camera_profile>();
    if (record) {
        profile->SetColorMatrix1(matrixOf(record->colorMatrix1));
        profile->SetColorMatrix2(matrixOf(record->colorMatrix2));
        profile->SetCalibrationIlluminant1(17);
        profile->SetCalibrationIlluminant2(21);
    }
    // The option alone is not enough: this branch reads the record, so without one the plain
    // profile below is built.
    if (record && (options & CR2_OptStandardProfile)) {
        profile->SetForwardMatrix1(matrixOf(record->forwardMatrix1));
        profile->SetForwardMatrix2(matrixOf(record->forwardMatrix2));
        profile->SetProfileCalibrationSignature(DngIdentifiers::kStandardProfile);
        profile->SetName("Adobe Standard");
        profile->SetCopyright(DngIdentifiers::kProfileCopyright);
        profile->SetEmbedPolicy(0);

        dng_hue_sat_map map1, map2, look;
        const int32_t h = record->hueSatHueDivisions, s = record->hueSatSatDivisions, v = record->hueSatValDivisions;
        const int64_t mapCount = int64_t(h) * s * v * 3;
        // Divisions that would read past the record's blocks are treated like a failed fill.
        const bool mapFits = mapCount >= 0 && mapCount <= int64_t(std::size(record->hueSatDeltas1));
        const bool ok1 = mapFits && loadHueSatMap(map1, h, s, v, record->hueSatDeltas1, mapCount);
        const bool ok2 = mapFits && loadHueSatMap(map2, h, s, v, record->hueSatDeltas2, mapCount);
        // The two maps go in together or not at all, so a profile never carries a map for just one
        // of its illuminants.
        if (ok1 && ok2) {
            profile->SetHueSatDeltas1(map1);
            profile->SetHueSatDeltas2(map2);
        }
        const int32_t lh = record->lookTableHueDivisions, ls = record->lookTableSatDivisions,
                      lv = record->lookTableValDivisions;
        // The look table is judged on its own: it can be set when the maps were refused, and its
        // refusal leaves them in place.
        const int64_t lookCount = int64_t(lh) * ls * lv * 3;
        if (lookCount >= 0 && lookCount <= int64_t(std::size(record->lookTable)) &&
            loadHueSatMap(look, lh, ls, lv, record->lookTable, lookCount))
            profile->SetLookTable(look);
    } else {
        profile->SetProfileCalibrationSignature(DngIdentifiers::kMaker);
        profile->SetName("Embedded");
        profile->SetEmbedPolicy(0);
    }
    return profile;
}
