#include "engine/thumbnail/hevc_parameter_sets.h"

#include <cstddef>
#include <vector>

namespace {

// MSB-first reader of an RBSP (emulation prevention bytes already removed). Reads past the end
// set `overrun` and give zeros.
class RbspReader
{
public:
    explicit RbspReader(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    uint32_t bits(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 1 | bit();
        return v;
    }
    void skip(int n)
    {
        m_position += uint64_t(n);
        if (m_position > uint64_t(m_bytes.size()) * 8)
            overrun = true;
    }
    // ue(v); codes longer than 32 bits do not fit a picture size and count as an overrun.
    uint32_t unsignedExpGolomb()
    {
        int zeros = 0;
        while (!overrun && bit() == 0)
            if (++zeros > 31) {
                overrun = true;
                return 0;
            }
        return uint32_t((uint64_t(1) << zeros) - 1 + bits(zeros));
    }

    bool overrun = false;

private:
    uint32_t bit()
    {
        if (m_position >= uint64_t(m_bytes.size()) * 8) {
            overrun = true;
            return 0;
        }
        const uint32_t b = (m_bytes[size_t(m_position >> 3)] >> (7 - (m_position & 7))) & 1;
        ++m_position;
        return b;
    }

    std::vector<uint8_t> m_bytes;
    uint64_t m_position = 0;
};

// The payload after the 2-byte header with every 0x000003 sequence's 03 dropped.
std::vector<uint8_t> rbspOf(const uint8_t *nal, uint32_t length)
{
    std::vector<uint8_t> out;
    out.reserve(length);
    int zeros = 0;
    for (uint32_t i = 2; i < length; ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(nal[i]);
        zeros = nal[i] == 0 ? zeros + 1 : 0;
    }
    return out;
}

constexpr int kProfileBits = 88; // general or sub-layer profile space .. reserved/inbld flag
constexpr int kLevelBits = 8;

} // namespace

int hevcNalType(const uint8_t *nal, uint32_t length)
{
    return length < 2 ? -1 : int((nal[0] >> 1) & 0x3F);
}

bool readSpsPictureSize(const uint8_t *nal, uint32_t length, uint32_t &width, uint32_t &height)
{
    if (hevcNalType(nal, length) != int(kHevcSpsNalType))
        return false;
    RbspReader r(rbspOf(nal, length));
    r.skip(4); // sps_video_parameter_set_id
    const uint32_t maxSubLayersMinus1 = r.bits(3);
    r.skip(1); // sps_temporal_id_nesting_flag
    // profile_tier_level(1, sps_max_sub_layers_minus1)
    r.skip(kProfileBits + kLevelBits);
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = r.bits(1) != 0;
        levelPresent[i] = r.bits(1) != 0;
    }
    if (maxSubLayersMinus1 > 0)
        r.skip(2 * int(8 - maxSubLayersMinus1)); // reserved_zero_2bits
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i)
        r.skip((profilePresent[i] ? kProfileBits : 0) + (levelPresent[i] ? kLevelBits : 0));
    r.unsignedExpGolomb(); // sps_seq_parameter_set_id
    if (r.unsignedExpGolomb() == 3) // chroma_format_idc
        r.skip(1);                  // separate_colour_plane_flag
    width = r.unsignedExpGolomb();
    height = r.unsignedExpGolomb();
    return !r.overrun;
}
