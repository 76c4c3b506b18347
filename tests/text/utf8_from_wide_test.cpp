// Wide text to UTF-8: every encoded length at its bounds, surrogates and values outside Unicode.

#include "utf8_from_wide.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The text is held without its closing 0 because the loop below adds one to a copy; a 0 inside
// text would cut a case short.
struct Case
{
    const char *what;
    std::vector<wchar_t> text; // without the terminator
    std::string utf8;
};

// Two hex digits and a space per byte keep a failed comparison readable when the bytes are no
// valid text. Reading them as unsigned char keeps b >> 4 within 0 to 15: 0xEF becomes "ef ".
std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
        out += ' ';
    }
    return out;
}

TEST(Utf8FromWide, EveryLengthSurrogatesAndValuesOutsideUnicode)
{
    // U+FFFD in UTF-8, expected once for each unpaired surrogate and each value past U+10FFFF.
    const std::string replacement = "\xEF\xBF\xBD";
    // The joined pair works out as 0x10000 + (0x3D << 10) + 0xF7 = 0x1F4F7. Values from 0x10000 up
    // need a 32-bit wchar_t.
    const Case cases[] = {
        {"empty", {}, ""},
        {"ASCII, one byte up to U+007F", {L'I', L'M', L'G', wchar_t(0x7F)}, "IMG\x7F"},
        {"two bytes from U+0080 to U+07FF", {wchar_t(0x80), wchar_t(0xE9), wchar_t(0x7FF)}, "\xC2\x80\xC3\xA9\xDF\xBF"},
        {"three bytes from U+0800 to U+FFFF", {wchar_t(0x800), wchar_t(0x65E5), wchar_t(0xFFFD), wchar_t(0xFFFF)},
         "\xE0\xA0\x80\xE6\x97\xA5\xEF\xBF\xBD\xEF\xBF\xBF"},
        {"four bytes from U+10000 to U+10FFFF", {wchar_t(0x10000), wchar_t(0x1F4F7), wchar_t(0x10FFFF)},
         "\xF0\x90\x80\x80\xF0\x9F\x93\xB7\xF4\x8F\xBF\xBF"},
        {"a surrogate pair is joined", {L'a', wchar_t(0xD83D), wchar_t(0xDCF7), L'b'}, "a\xF0\x9F\x93\xB7" "b"},
        {"a lone high surrogate", {wchar_t(0xD800), L'x'}, replacement + "x"},
        {"a high surrogate at the end", {L'x', wchar_t(0xDBFF)}, "x" + replacement},
        {"a lone low surrogate", {wchar_t(0xDC00)}, replacement},
        {"low before high is no pair", {wchar_t(0xDC00), wchar_t(0xD800)}, replacement + replacement},
        {"two high surrogates", {wchar_t(0xD800), wchar_t(0xD800), wchar_t(0xDC00)}, replacement + "\xF0\x90\x80\x80"},
        {"above U+10FFFF", {wchar_t(0x110000), wchar_t(0x7FFFFFFF)}, replacement + replacement},
    };
    for (const Case &c : cases) {
        std::vector<wchar_t> text = c.text;
        // Even the empty case gives the function a real pointer to a terminator here; null is
        // checked separately below.
        text.push_back(0);
        EXPECT_EQ(hex(utf8FromWide(text.data())), hex(c.utf8)) << c.what;
    }
    EXPECT_EQ(utf8FromWide(nullptr), "");
}

} // namespace
