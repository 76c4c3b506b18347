/*
 * Holds the built-in camera profiles in three static arrays, fills them during static
 * initialisation and finds one by camera key. A temporary builder computes the look table once and
 * each distinct hue/saturation map once, then copies the numbers into the records, which therefore
 * own all their data. Lookup reads the same arrays, so it must not run before they are filled.
 */
#include "camera/camera_profile.h"

#include "camera/camera_models.h"
#include "camera/camera_profile_builder.h"
#include "camera/hue_sat_map.h"
#include "camera/look_table.h"
#include "canon/canon_models.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Zero-initialised static storage: about 480 KB a record, never on a stack.
CR2_camera_profile profilesA[3];
CR2_camera_profile profilesB[4];
CR2_camera_profile profilesC[3];

// fillBlock writes twice the table size, so each block must hold exactly that: 2 x 8100 = 16200
// doubles for a map and 2 x 13824 = 27648 for the look table.
static_assert(sizeof(CR2_camera_profile::hueSatDeltas1) / sizeof(double) == 2 * kHueSatMapDoubles, "");
static_assert(sizeof(CR2_camera_profile::lookTable) / sizeof(double) == 2 * kLookTableDoubles, "");

bool sameParams(const HueSatMapParams &a, const HueSatMapParams &b)
{
    return a.d == b.d && a.aR == b.aR && a.aG == b.aG && a.aB == b.aB;
}

// Builds each distinct hue/saturation map once; models that share parameters share the numbers.
class MapCache
{
public:
    // Returns the stored map for equal parameters or builds a new one. The pointer belongs to the
    // cache and is valid as long as the cache lives. There are two slots per model, 20 in all,
    // which is enough even if no two maps are alike; there is no bounds check beyond that.
    const double *map(const HueSatMapParams &params)
    {
        for (int i = 0; i < fCount; ++i)
            if (sameParams(fParams[i], params))
                return fMaps[i].get();
        fParams[fCount] = params;
        fMaps[fCount].reset(new double[kHueSatMapDoubles]);
        buildHueSatMap(params, fMaps[fCount].get());
        return fMaps[fCount++].get();
    }

private:
    HueSatMapParams fParams[2 * kCameraModelCount] = {};
    std::unique_ptr<double[]> fMaps[2 * kCameraModelCount];
    int fCount = 0;
};

void fillBlock(double *block, int32_t &count, const double *data, int doubles)
{
    // The count is in doubles, not triplets: 8100 for a hue/saturation map of 2700 entries.
    count = doubles;
    std::copy(data, data + doubles, block);
    std::fill(block + doubles, block + 2 * doubles, 0.0);
}

void fillProfile(CR2_camera_profile &p, const CameraModelData &m, MapCache &maps, const double *lookTable)
{
    p.make = QStringLiteral("Canon");
    p.model = QString::fromLatin1(m.model);
    const korvel::BodyRawSize body = korvel::canonBodyRawSize("Canon", m.model);
    p.rawWidth = int32_t(body.width);
    p.rawHeight = int32_t(body.height);
    p.activeTop = m.geometry[0];
    p.activeLeft = m.geometry[1];
    p.activeBottom = m.geometry[2];
    p.activeRight = m.geometry[3];
    p.cropOriginH = m.geometry[4];
    p.cropOriginV = m.geometry[5];
    p.cropSizeH = m.geometry[6];
    p.cropSizeV = m.geometry[7];
    p.illuminant1 = 17; // Standard light A
    std::memcpy(p.colorMatrix1, m.colorMatrix1, sizeof p.colorMatrix1);
    std::memcpy(p.forwardMatrix1, m.forwardMatrix1, sizeof p.forwardMatrix1);
    p.illuminant2 = 21; // D65
    std::memcpy(p.colorMatrix2, m.colorMatrix2, sizeof p.colorMatrix2);
    std::memcpy(p.forwardMatrix2, m.forwardMatrix2, sizeof p.forwardMatrix2);
    p.lookTableHueDivisions = kLookTableHueDivisions;
    p.lookTableSatDivisions = kLookTableSatDivisions;
    p.lookTableValDivisions = kLookTableValDivisions;
    p.hueSatHueDivisions = kHueSatHueDivisions;
    p.hueSatSatDivisions = kHueSatSatDivisions;
    p.hueSatValDivisions = kHueSatValDivisions;
    fillBlock(p.hueSatDeltas1, p.hueSatDeltas1Count, maps.map(m.map1), kHueSatMapDoubles);
    // If both illuminants have the same parameters, this call finds the map built for the first
    // one.
    fillBlock(p.hueSatDeltas2, p.hueSatDeltas2Count, maps.map(m.map2), kHueSatMapDoubles);
    fillBlock(p.lookTable, p.lookTableCount, lookTable, kLookTableDoubles);
}

// Lives just for the duration of one build. The look table is computed in the constructor, so it
// is ready before fill copies it into a record.
struct TableBuilder
{
    MapCache maps;
    std::unique_ptr<double[]> lookTable{new double[kLookTableDoubles]};

    TableBuilder() { buildLookTable(lookTable.get()); }

    void fill(CR2_camera_profile *profiles, int count, int firstModel)
    {
        for (int i = 0; i < count; ++i)
            fillProfile(profiles[i], cameraModels[firstModel + i], maps, lookTable.get());
    }
};

// Runs before main. The records are only read afterwards.
struct ProfileInitialiser
{
    // This object has to stay below the three arrays: statics of one file are constructed in order
    // of definition, and the arrays' strings must exist before they are assigned.
    ProfileInitialiser() { buildCameraProfiles(profilesA, profilesB, profilesC); }
} profileInitialiser;

} // namespace

void buildCameraProfiles(CR2_camera_profile *arrayA, CR2_camera_profile *arrayB, CR2_camera_profile *arrayC)
{
    TableBuilder builder;
    // The last argument is the first index into cameraModels, so the arrays take models 0 to 2, 3
    // to 6 and 7 to 9. A change to the table's order or an array's size must be carried through
    // here.
    builder.fill(arrayA, 3, 0);
    builder.fill(arrayB, 4, 3);
    builder.fill(arrayC, 3, 7);
}

const CR2_camera_profile (&cameraProfilesA)[3] = profilesA;
const CR2_camera_profile (&cameraProfilesB)[4] = profilesB;
const CR2_camera_profile (&cameraProfilesC)[3] = profilesC;
const int32_t cameraProfileCountA = 3;
const int32_t cameraProfileCountB = 4;
const int32_t cameraProfileCountC = 3;

const CR2_camera_profile *findCameraProfile(const QString &cameraKey)
{
    // Both sides are lower-cased, so the case-sensitive comparison below in effect ignores case.
    const QString key = cameraKey.toLower();
    const struct
    {
        const CR2_camera_profile *records;
        int32_t count;
    } arrays[] = {
        {profilesA, cameraProfileCountA},
        {profilesB, cameraProfileCountB},
        {profilesC, cameraProfileCountC},
    };
    for (const auto &array : arrays)
        for (int32_t i = 0; i < array.count; ++i)
            if (key.endsWith(array.records[i].model.toLower(), Qt::CaseSensitive))
                return &array.records[i];
    return nullptr;
}
