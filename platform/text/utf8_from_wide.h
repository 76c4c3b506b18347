#pragma once

#include <string>

// UTF-8 form of a zero-terminated wide-character text (UTF-32, or UTF-16 where wchar_t has 16
// bits; a UTF-16 surrogate pair is joined either way). A lone surrogate or a value above U+10FFFF
// becomes U+FFFD. A null text gives an empty string.
std::string utf8FromWide(const wchar_t *text);
