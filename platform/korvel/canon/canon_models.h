#pragma once
// Canon bodies by their proper names: by the maker note's model ID where we know it, otherwise by
// the written Model tag with the abbreviations some bodies write there spelled out.

#include <cstdint>
#include <string>

struct korvel_data_t;

namespace korvel {

// The proper name of a body ("EOS R5 Mark II"): the model ID's name when the ID is known, else
// the written model (without the make) with "EOS R5m2" and "EOS R6m2" spelled out.
std::string canonBodyName(uint32_t modelId, const std::string &writtenModel);

// Renames data.idata.model (the written model without the make) to the body's proper name.
void applyCanonBodyName(uint32_t modelId, korvel_data_t &data);

} // namespace korvel
