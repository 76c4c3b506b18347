#include "canon/canon_models.h"

#include "korvel.h"

#include <cstdio>

namespace korvel {

namespace {

struct ModelIdName {
    uint32_t id;
    const char *name;
};

// Maker-note ModelID (0x0010) of the bodies we name by it. The R5 C's ID is not publicly listed:
// it keeps its written name.
constexpr ModelIdName kModelIds[] = {
    {0x80000349, "EOS 5D Mark IV"}, {0x80000421, "EOS R5"},         {0x80000424, "EOS R"},
    {0x80000464, "EOS R7"},         {0x80000465, "EOS R10"},        {0x80000481, "EOS R6 Mark II"},
    {0x80000487, "EOS R8"},         {0x80000496, "EOS R5 Mark II"}, {0x80000518, "EOS R6 Mark III"},
};

// Written Model tags (without the make) that abbreviate the body's name.
constexpr const char *kWrittenAbbreviations[][2] = {
    {"EOS R5m2", "EOS R5 Mark II"},
    {"EOS R6m2", "EOS R6 Mark II"},
};

} // namespace

std::string canonBodyName(uint32_t modelId, const std::string &writtenModel)
{
    for (const ModelIdName &m : kModelIds)
        if (m.id == modelId)
            return m.name;
    for (const auto &a : kWrittenAbbreviations)
        if (writtenModel == a[0])
            return a[1];
    return writtenModel;
}

void applyCanonBodyName(uint32_t modelId, korvel_data_t &data)
{
    const std::string name = canonBodyName(modelId, data.idata.model);
    std::snprintf(data.idata.model, sizeof data.idata.model, "%s", name.c_str());
}

} // namespace korvel
