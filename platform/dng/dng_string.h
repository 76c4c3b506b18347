#pragma once

#include <cstdint>
#include <string>

// UTF-8 text held by the kit's records.
class dng_string
{
public:
    dng_string() = default;
    dng_string(const char *s) : fText(s ? s : "") {}
    dng_string(std::string s) : fText(std::move(s)) {}

    void Set(const char *s) { fText = s ? s : ""; }
    const char *Get() const { return fText.c_str(); }
    const std::string &Text() const { return fText; }
    uint32_t Length() const { return uint32_t(fText.size()); }
    bool IsEmpty() const { return fText.empty(); }
    bool NotEmpty() const { return !fText.empty(); }
    void Clear() { fText.clear(); }
    // True when every byte is 7-bit ASCII (then it can be stored as TIFF ASCII).
    bool IsASCII() const;

    bool operator==(const dng_string &o) const { return fText == o.fText; }
    bool operator!=(const dng_string &o) const { return fText != o.fText; }

private:
    std::string fText;
};

inline bool dng_string::IsASCII() const
{
    for (unsigned char c : fText)
        if (c >= 0x80)
            return false;
    return true;
}
