#pragma once
// Canon bodies by their proper names: by the maker note's model ID where we know it, otherwise by
// the written Model tag with the abbreviations some bodies write there spelled out.

#include <cstdint>
#include <string>

struct korvel_data_t;

namespace korvel {

class Refusal;

// A body's whole raw frame, margins included; the built-in camera profiles take theirs from here.
struct BodyRawSize {
    const char *name = nullptr; // "EOS 5D Mark IV"; null: no body known
    uint32_t width = 0, height = 0;
};

// The body whose profile the conversion takes for this make and model: the first built-in one, in
// table order, whose model the make and model (case aside) end with. No body when none does.
BodyRawSize canonBodyRawSize(const std::string &make, const std::string &model);

// The body every CR2 we read comes from.
BodyRawSize cr2BodyRawSize();

// True when the selected frame of data fits the body's raw size (or no body is known); otherwise
// false, with the frame's and the body's name and sizes in why.
bool fitsBodyRawSize(const BodyRawSize &body, const korvel_data_t &data, Refusal &why);

// The proper name of a body ("EOS R5 Mark II"): the model ID's name when the ID is known, else
// the written model (without the make) with "EOS R5m2" and "EOS R6m2" spelled out.
std::string canonBodyName(uint32_t modelId, const std::string &writtenModel);

// Renames data.idata.model (the written model without the make) to the body's proper name.
void applyCanonBodyName(uint32_t modelId, korvel_data_t &data);

} // namespace korvel
