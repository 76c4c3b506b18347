#include "dng_listed_folder.h"

#include "dng_file_descriptor.h"
#include "dng_path_look.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <iterator>
#include <locale.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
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

// What a look at a path, not following a link, found: why it failed, or the file's numbers.
struct Look
{
    int error = 0;
    uint64_t device = 0, inode = 0;

    bool operator==(const Look &o) const { return error == o.error && device == o.device && inode == o.inode; }
    bool operator!=(const Look &o) const { return !(*this == o); }
    bool sameFile(const Look &o) const { return error == 0 && o.error == 0 && device == o.device && inode == o.inode; }
};

Look lookAt(const std::string &path)
{
    const dng_path_look look = dng_look_at(AT_FDCWD, path);
    if (look.what == dng_path_look::kind::nothing)
        return Look{look.error};
    return Look{0, look.device, look.inode};
}

// Where a rename in a folder shows, so that what a listing of it found can be checked before it
// is taken again: in the folder's times, which the kernel's own local file systems move at every
// rename; in the looks at each spelling alone, on FUSE over a block device (exFAT), whose renames
// all pass through this kernel, and which moves no time at a rename but numbers a file by the
// spelling it was looked up by, so that a spelling renamed away finds another number or nothing;
// nowhere to be relied on (a network file system, FUSE over no device, any other), where another
// machine may rename and what this one sees lags behind.
enum class RenameShows { inTimes, inLooks, nowhere };

RenameShows whereRenameShows(int dirFd, const struct stat &st)
{
    // ext2-4, XFS, Btrfs, tmpfs, F2FS, FAT, exFAT, NTFS (ntfs3), overlay.
    static const uint32_t kernelLocal[] = {0xEF53, 0x58465342, 0x9123683E, 0x01021994, 0xF2F52010,
                                           0x4D44, 0x2011BAB0, 0x7366746E, 0x794C7630};
    constexpr uint32_t kFuse = 0x65735546;
    struct statfs fs;
    if (::fstatfs(dirFd, &fs) != 0)
        return RenameShows::nowhere;
    const uint32_t type = uint32_t(fs.f_type);
    if (std::find(std::begin(kernelLocal), std::end(kernelLocal), type) != std::end(kernelLocal))
        return RenameShows::inTimes;
    return type == kFuse && major(st.st_dev) != 0 ? RenameShows::inLooks : RenameShows::nowhere;
}

struct Listing
{
    FolderStamp stamp;
    uint64_t epoch; // listingEpoch when it was found
    Look other;     // what the look at the other case of the name found
    std::vector<std::string> names;
    std::vector<Look> looks; // what the look at each of names found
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

// Moved on by dng_forget_listings(): a listing found before is not taken again.
std::atomic<uint64_t> listingEpoch{0};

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

// The names the folder open as fd lists that differ from name only in case; false when it cannot
// be listed. The listing takes the descriptor over.
bool readSpellings(dng_file_descriptor &fd, const std::string &name, std::vector<std::string> &names)
{
    DIR *listing = ::fdopendir(fd.get());
    if (!listing)
        return false;
    fd.release();
    const std::u32string wanted = caseMapped(name);
    while (const dirent *entry = ::readdir(listing))
        if (mayMatch(entry->d_name, name) && caseMapped(entry->d_name) == wanted)
            names.push_back(entry->d_name);
    ::closedir(listing);
    return true;
}

// The folder open, by its path ("" is the working folder).
int openListed(const std::string &folder)
{
    return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// What a look at each of names in folder finds; a spelling in known stands for the look taken at
// it already.
std::vector<Look> looksAt(const std::string &folder, const std::vector<std::string> &names,
                          std::initializer_list<std::pair<std::string, Look>> known)
{
    std::vector<Look> looks;
    for (const std::string &spelling : names) {
        const auto taken = std::find_if(known.begin(), known.end(), [&](const auto &k) { return k.first == spelling; });
        looks.push_back(taken != known.end() ? taken->second : lookAt(folder + spelling));
    }
    return looks;
}

// True when what was kept for key still holds: found in this epoch, of the folder as it stands,
// and every spelling looked at finds what it found then.
bool stillHolds(const std::pair<std::string, std::string> &key, const FolderStamp &stamp, const std::string &other,
                const Look &otherLook, std::vector<std::string> &names)
{
    std::vector<Look> looks;
    {
        std::lock_guard<std::mutex> lock(listingsMutex());
        const auto known = listings().find(key);
        if (known == listings().end() || !(known->second.stamp == stamp) || known->second.epoch != listingEpoch ||
            known->second.other != otherLook)
            return false;
        names = known->second.names;
        looks = known->second.looks;
    }
    if (looksAt(key.first, names, {{other, otherLook}}) == looks)
        return true;
    names.clear();
    return false;
}

// The names folder lists that differ from name only in case; false when it cannot be listed.
// otherLook is what a look at other, name's other case, found just before.
bool listSpellings(const std::string &folder, const std::string &name, const std::string &other,
                   const Look &otherLook, std::vector<std::string> &names)
{
    dng_file_descriptor fd;
    fd.reset(openListed(folder));
    struct stat st;
    if (!fd.isOpen() || ::fstat(fd.get(), &st) != 0)
        return false;
    const FolderStamp stamp(st);
    const auto key = std::make_pair(folder, name);
    if (stillHolds(key, stamp, other, otherLook, names))
        return true;
    const uint64_t epoch = listingEpoch;
    const RenameShows shows = whereRenameShows(fd.get(), st);
    // The spellings looked at before the listing, whose looks it confirms.
    const Look nameLook = lookAt(folder + name);
    if (!readSpellings(fd, name, names))
        return false;
    if (!stamp.settled() || names.empty() || shows == RenameShows::nowhere)
        return true;
    const std::vector<Look> looks = looksAt(folder, names, {{other, otherLook}, {name, nameLook}});
    // Kept only when every listed spelling is there and, where only the looks show a rename,
    // numbered apart from the spellings of name that are not listed: a file system that gives
    // them one number shows no rename in the looks.
    const auto unlisted = [&](const std::string &spelling) {
        return std::find(names.begin(), names.end(), spelling) == names.end();
    };
    for (const Look &look : looks)
        if (look.error != 0 || (shows == RenameShows::inLooks && ((unlisted(name) && nameLook.sameFile(look)) ||
                                                                  (unlisted(other) && otherLook.sameFile(look)))))
            return true;
    // A spelling first looked at after the listing is confirmed by a second one.
    if (std::any_of(names.begin(), names.end(), [&](const std::string &s) { return s != other && s != name; })) {
        dng_file_descriptor second;
        second.reset(openListed(folder));
        std::vector<std::string> again;
        if (!second.isOpen() || !readSpellings(second, name, again) || again != names)
            return true;
    }
    {
        std::lock_guard<std::mutex> lock(listingsMutex());
        if (listings().size() >= kMostListings)
            listings().clear();
        listings().erase(key);
        listings().emplace(key, Listing{stamp, epoch, otherLook, names, looks});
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
    if (other == name) {
        found.otherError = ENOENT;
        return found;
    }
    const Look otherLook = lookAt(folder + other);
    found.otherError = otherLook.error;
    found.otherDevice = otherLook.device;
    found.otherInode = otherLook.inode;
    if (found.otherError == ENOENT)
        return found;
    found.listed = listSpellings(folder, name, other, otherLook, found.names);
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

void dng_forget_listings()
{
    ++listingEpoch;
}
