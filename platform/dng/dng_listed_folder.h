#pragma once

#include <cstdint>
#include <string>
#include <vector>

// folder as the file systems on its way list it: its real path (no link, no "." or ".."), each
// name spelled as its parent lists it, with a trailing separator. A file system that folds case
// may number a folder and each file in it by the spelling it was looked up by (exFAT through
// FUSE); reached this way, every spelling of one folder is one inode, so that locks taken and
// identities read through it meet. folder as given when it cannot be resolved; "" is the working
// folder, then "./". What a listing found is taken again until the next dng_forget_listings(),
// checked first where a rename in the folder shows: in the folder's times (the kernel's own local
// file systems) or, on FUSE over a block device, which moves no time at a rename, in a look at
// each spelling listed; elsewhere the folder is listed each time.
std::string dng_listed_folder(const std::string &folder);

// What listings found so far is not taken again: a run of writes starts and ends so, since a card
// swapped in its reader may show the same folder times and numbers as the one before.
void dng_forget_listings();

// The one rule by which two spellings of a name are told apart by case: each character of a UTF-8
// name by its simple Unicode case mapping (bytes that are no UTF-8 stay as they are).
// name in the other case: upper, or lower when it is upper already; name itself when it has no
// letter of either case.
std::string dng_other_case(const std::string &name);

// What folder (ending in a separator) holds of name in any case, by that rule: the look-up of
// name's other case first, and only when something is there (or it cannot be told) a listing of
// the folder.
struct dng_spellings
{
    int otherError = 0; // why the other case could not be looked at; ENOENT: nothing there
    uint64_t otherDevice = 0, otherInode = 0; // what is at the other case, when otherError is 0
    bool listed = false; // the folder was listed (or what a listing found is still good)
    std::vector<std::string> names; // the names it lists that differ from name only in case, name among them
};
// With no other case of name, otherError is ENOENT and nothing is looked at.
dng_spellings dng_spellings_of(const std::string &folder, const std::string &name);
