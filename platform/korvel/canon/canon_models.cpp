#include "canon/canon_models.h"

#include "camera/camera_models.h"
#include "korvel.h"

#include <cctype>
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

std::string lowered(std::string text)
{
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

BodyRawSize bodyOf(const CameraModelData &m)
{
    return {m.model, uint32_t(m.geometry[0]), uint32_t(m.geometry[1])};
}

} // namespace

BodyRawSize canonBodyRawSize(const std::string &make, const std::string &model)
{
    const std::string key = lowered(make + " " + model);
    for (const CameraModelData &m : cameraModels) {
        const std::string name = lowered(m.model);
        if (key.size() >= name.size() && key.compare(key.size() - name.size(), name.size(), name) == 0)
            return bodyOf(m);
    }
    return {};
}

BodyRawSize cr2BodyRawSize()
{
    return canonBodyRawSize("Canon", "EOS 5D Mark IV");
}

bool fitsBodyRawSize(const BodyRawSize &body, const korvel_data_t &data, Refusal &why)
{
    const korvel_sizes_t &s = data.sizes;
    if (!body.name || (s.raw_width <= body.width && s.raw_height <= body.height))
        return true;
    return why.refuse(false, "frame %d of %u x %u is larger than the %s's raw size %u x %u",
                      data.params.frame_selector, s.raw_width, s.raw_height, body.name, body.width, body.height);
}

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
