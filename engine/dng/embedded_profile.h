#pragma once

#include <cstdint>
#include <memory>

class dng_camera_profile;
class dng_hue_sat_map;
struct CR2_camera_profile;

// Fills map with H x S x V entries from a table of (hue shift, saturation scale, value scale)
// doubles, saturation fastest, then hue, then value. False, with the map untouched, when count is
// not H x S x V x 3.
bool loadHueSatMap(dng_hue_sat_map &map, int32_t hueDivisions, int32_t satDivisions, int32_t valDivisions,
                   const double *table, int64_t count);

// The camera profile a DNG carries: the record's colour matrices as "Embedded", or with the
// standard-profile option (0x4) the whole standard profile as "Adobe Standard". Without a record
// the profile has a name and signature only.
std::unique_ptr<dng_camera_profile> buildEmbeddedProfile(const CR2_camera_profile *record, uint32_t options);
