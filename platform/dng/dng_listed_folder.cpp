#include "dng_listed_folder.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <locale.h>
#include <string>
#include <sys/stat.h>
#include <wctype.h>

namespace {

// True when name may have another spelling in another case: it has a letter, or a byte of a
// character beyond ASCII.
bool mayHaveCase(const std::string &name)
{
    for (const unsigned char c : name)
        if (c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            return true;
    return false;
}

// name with its ASCII letters in the other case: upper, or lower when it is upper already.
std::string asciiOtherCase(const std::string &name)
{
    std::string upper = name, lower = name;
    for (char &c : upper)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return upper != name ? upper : lower;
}

locale_t unicodeCase()
{
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    return locale;
}

// The characters of a UTF-8 name in upper case, for comparing spellings; invalid bytes are kept
// as they are, each a character of its own.
std::u32string upperCased(const std::string &name)
{
    std::u32string out;
    const locale_t locale = unicodeCase();
    for (size_t i = 0; i < name.size();) {
        const unsigned char lead = static_cast<unsigned char>(name[i]);
        const int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length > 0 && i + size_t(length) <= name.size();
        for (int k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(name[i + size_t(k)]);
            valid = (next >> 6) == 2;
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid) {
            out.push_back(char32_t(0x110000) + lead);
            ++i;
            continue;
        }
        if (locale)
            c = char32_t(::towupper_l(wint_t(c), locale));
        else if (c >= 'a' && c <= 'z')
            c = c - 'a' + 'A';
        out.push_back(c);
        i += size_t(length);
    }
    return out;
}

// name in folder (ending in a separator) as the folder lists it: name itself when it is listed, or
// when the folder has nothing of its other spelling; else the listed name that differs from it
// only in case; name when none does.
std::string listedName(const std::string &folder, const std::string &name)
{
    if (!mayHaveCase(name))
        return name;
    const std::string other = asciiOtherCase(name);
    struct stat st;
    if (other != name && ::lstat((folder + other).c_str(), &st) != 0 && errno == ENOENT)
        return name;
    DIR *listing = ::opendir(folder.c_str());
    if (!listing)
        return name;
    const std::u32string wanted = upperCased(name);
    std::string found;
    while (const dirent *entry = ::readdir(listing)) {
        if (name == entry->d_name) {
            found = name;
            break;
        }
        if (found.empty() && upperCased(entry->d_name) == wanted)
            found = entry->d_name;
    }
    ::closedir(listing);
    return found.empty() ? name : found;
}

} // namespace

std::string dng_listed_folder(const std::string &folder)
{
    char resolved[PATH_MAX];
    if (!::realpath(folder.empty() ? "." : folder.c_str(), resolved))
        return folder.empty() ? "./" : folder;
    const std::string real = resolved;
    std::string listed = "/";
    for (size_t start = 1; start < real.size();) {
        size_t end = real.find('/', start);
        if (end == std::string::npos)
            end = real.size();
        listed += listedName(listed, real.substr(start, end - start)) + "/";
        start = end + 1;
    }
    return listed;
}
