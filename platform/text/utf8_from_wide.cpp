/*
 * Walks the text once, joins surrogate pairs and appends one to four UTF-8 bytes per code point.
 */
#include "utf8_from_wide.h"

#include <cstdint>

std::string utf8FromWide(const wchar_t *text)
{
    std::string out;
    for (const wchar_t *p = text; p && *p; ++p) {
        uint32_t c = uint32_t(*p);
        // At the last character this is the terminating zero, which never matches a low surrogate.
        const uint32_t next = uint32_t(p[1]);
        if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step skips the second
            // half.
            c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
            ++p;
        }
        // Any surrogate still here had no partner.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}
