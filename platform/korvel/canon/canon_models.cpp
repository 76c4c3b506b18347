/*
 * Matches what a file says about its camera against fixed tables of Canon bodies. canonBodyName
 * settles the name, by model ID first and written model second; canonBodyRawSize finds the body
 * whose name ends the make and model, and fitsBodyRawSize holds the selected frame against it. The
 * name is the link between the lookups, so an abbreviated model has to go through
 * applyCanonBodyName first: "EOS R5m2" ends with no body's name.
 */
#include "canon/canon_models.h"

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

// The bodies we read, with their whole raw frames, in the order their built-in profiles are
// searched.
constexpr BodyRawSize kBodies[] = {
    {"EOS R5 Mark II", 8480, 5650}, {"EOS R5", 8352, 5586},         {"EOS R5 C", 8352, 5586},
    {"EOS R6 Mark II", 6188, 4120}, {"EOS R6 Mark III", 7144, 4760}, {"EOS 5D Mark IV", 6880, 4544},
    {"EOS R7", 7128, 4732},         {"EOS R8", 6188, 4120},          {"EOS R10", 6192, 4060},
    {"EOS R", 6888, 4546},
};

// Width and height are maximised separately, so the two may come from different bodies.
constexpr bool largestIs(uint32_t width, uint32_t height)
{
    uint32_t w = 0, h = 0;
    for (const BodyRawSize &b : kBodies) {
        w = b.width > w ? b.width : w;
        h = b.height > h ? b.height : h;
    }
    return w == width && h == height;
}
// Adding a body larger than these constants stops the build until they are raised too.
static_assert(largestIs(KORVEL_LARGEST_BODY_WIDTH, KORVEL_LARGEST_BODY_HEIGHT), "the largest body's frame");

std::string lowered(std::string text)
{
    // std::tolower is undefined for negative values, which a plain char can hold; hence the cast.
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

BodyRawSize canonBodyRawSize(const std::string &make, const std::string &model)
{
    const std::string key = lowered(make + " " + model);
    for (const BodyRawSize &b : kBodies) {
        const std::string name = lowered(b.name);
        // The length test comes first so that the subtraction cannot wrap. Matching the end keeps
        // similar names apart: "canon eos r5 c" does not end with "eos r5".
        if (key.size() >= name.size() && key.compare(key.size() - name.size(), name.size(), name) == 0)
            return b;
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
    // A known ID wins over the written model. The 0 of an absent ID is not in the table and falls
    // through.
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
    // The name is a string of its own, so the snprintf below does not read from the buffer it is
    // writing.
    const std::string name = canonBodyName(modelId, data.idata.model);
    std::snprintf(data.idata.model, sizeof data.idata.model, "%s", name.c_str());
}

} // namespace korvel
