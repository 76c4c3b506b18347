#include "dng_listed_folder.h"

#include "dng_file_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

namespace {

locale_t unicodeCase()
{
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    return locale;
}

// Bytes that are no UTF-8 stand for themselves, each a character of its own beyond Unicode.
constexpr char32_t kRawByte = 0x110000;

// The characters of a UTF-8 name, each in upper case, or in lower case with lower.
std::u32string caseMapped(const std::string &name, bool lower = false)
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
            out.push_back(kRawByte + lead);
            ++i;
            continue;
        }
        if (locale)
            c = char32_t(lower ? ::towlower_l(wint_t(c), locale) : ::towupper_l(wint_t(c), locale));
        else if (!lower && c >= 'a' && c <= 'z')
            c = c - 'a' + 'A';
        else if (lower && c >= 'A' && c <= 'Z')
            c = c - 'A' + 'a';
        out.push_back(c);
        i += size_t(length);
    }
    return out;
}

std::string utf8Of(const std::u32string &chars)
{
    std::string out;
    for (const char32_t c : chars) {
        if (c >= kRawByte) {
            out.push_back(char(c - kRawByte));
        } else if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// A folder as it stood when it was listed: any entry made, removed or renamed in it since, and
// any other folder at its path, changes one of these.
struct FolderStamp
{
    dev_t device;
    ino_t inode;
    struct timespec modified, changed;

    explicit FolderStamp(const struct stat &st)
        : device(st.st_dev), inode(st.st_ino), modified(st.st_mtim), changed(st.st_ctim)
    {
    }
    bool operator==(const FolderStamp &o) const
    {
        return device == o.device && inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
    // True when a later change cannot leave the stamp as it is: its times lie further back than
    // the coarsest clock of a file system (FAT's two seconds) from now.
    bool settled() const
    {
        struct timespec now;
        if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
            return false;
        const time_t latest = std::max(modified.tv_sec, changed.tv_sec);
        return latest + 3 < now.tv_sec;
    }
};

struct Listing
{
    FolderStamp stamp;
    std::vector<std::string> names;
};

std::mutex &listingsMutex()
{
    static std::mutex m;
    return m;
}

// What listings found, by folder and name; dropped whole when it grows past its bound.
std::map<std::pair<std::string, std::string>, Listing> &listings() // under listingsMutex()
{
    static auto *const known = new std::map<std::pair<std::string, std::string>, Listing>;
    return *known;
}
constexpr size_t kMostListings = 4096;

char asciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// False when entry cannot be name in another case: their first characters, both ASCII, differ
// in more than case (an ASCII letter's other case is ASCII).
bool mayMatch(const char *entry, const std::string &name)
{
    const char a = entry[0], b = name.empty() ? '\0' : name[0];
    return (a & 0x80) || (b & 0x80) || asciiUpper(a) == asciiUpper(b);
}

// The names folder lists that differ from name only in case; false when it cannot be listed.
bool listSpellings(const std::string &folder, const std::string &name, std::vector<std::string> &names)
{
    dng_file_descriptor fd;
    fd.reset(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!fd.isOpen() || ::fstat(fd.get(), &st) != 0)
        return false;
    const FolderStamp stamp(st);
    const auto key = std::make_pair(folder, name);
    {
        std::lock_guard<std::mutex> lock(listingsMutex());
        const auto known = listings().find(key);
        if (known != listings().end() && known->second.stamp == stamp) {
            names = known->second.names;
            return true;
        }
    }
    // The listing owns the descriptor from here on.
    DIR *listing = ::fdopendir(fd.get());
    if (!listing)
        return false;
    fd.release();
    const std::u32string wanted = caseMapped(name);
    while (const dirent *entry = ::readdir(listing))
        if (mayMatch(entry->d_name, name) && caseMapped(entry->d_name) == wanted)
            names.push_back(entry->d_name);
    ::closedir(listing);
    // Kept only for a folder whose stamp tells every later change.
    if (stamp.settled()) {
        std::lock_guard<std::mutex> lock(listingsMutex());
        if (listings().size() >= kMostListings)
            listings().clear();
        listings().erase(key);
        listings().emplace(key, Listing{stamp, names});
    }
    return true;
}

// name in folder (ending in a separator) as the folder lists it: name itself when it is listed, or
// when the folder has nothing of its other spelling; else the listed name that differs from it
// only in case; name when none does.
std::string listedName(const std::string &folder, const std::string &name)
{
    const dng_spellings spellings = dng_spellings_of(folder, name);
    for (const std::string &spelling : spellings.names)
        if (spelling == name)
            return name;
    return spellings.names.empty() ? name : spellings.names.front();
}

} // namespace

std::string dng_other_case(const std::string &name)
{
    const std::string upper = utf8Of(caseMapped(name));
    return upper != name ? upper : utf8Of(caseMapped(name, true));
}

dng_spellings dng_spellings_of(const std::string &folder, const std::string &name)
{
    dng_spellings found;
    const std::string other = dng_other_case(name);
    struct stat st;
    if (other == name) {
        found.otherError = ENOENT;
        return found;
    }
    if (::lstat((folder + other).c_str(), &st) != 0) {
        found.otherError = errno;
        if (found.otherError == ENOENT)
            return found;
    } else {
        found.otherDevice = uint64_t(st.st_dev);
        found.otherInode = uint64_t(st.st_ino);
    }
    found.listed = listSpellings(folder, name, found.names);
    return found;
}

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
