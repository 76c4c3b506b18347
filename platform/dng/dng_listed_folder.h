#pragma once

#include <string>

// folder as the file systems on its way list it: its real path (no link, no "." or ".."), each
// name spelled as its parent lists it, with a trailing separator. A file system that folds case
// may number a folder and each file in it by the spelling it was looked up by (exFAT through
// FUSE); reached this way, every spelling of one folder is one inode, so that locks taken and
// identities read through it meet. folder as given when it cannot be resolved; "" is the working
// folder, then "./".
std::string dng_listed_folder(const std::string &folder);
