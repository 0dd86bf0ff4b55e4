#pragma once

#include "platform/UniqueFd.h"

#include <filesystem>
#include <functional>
#include <string>

namespace nicfw {

struct WalkedFolder {
    UniqueFd fd;          // open for reading: the *at calls and fsync
    bool created = false; // the last folder was made by this walk
    std::string reason;   // empty when fd is valid
};

// Runs between making a folder and opening it, where another program could
// swap the name; tests put their swaps there.
using AfterMake = std::function<void(int parent, const std::string& name)>;

// Opens `folder` one name at a time, each with openat(O_NOFOLLOW|O_DIRECTORY)
// from the folder before it, and makes the missing ones with mkdirat(0700).
// No symbolic link on the way is followed, and a name swapped after it was
// passed changes nothing.
//
// An absolute path starts at "/", a relative one at the current folder. A
// path under `home` (absolute; empty for none) starts at the home folder
// opened as named: a link the administrator made at or above it
// (/home -> /data/home) is followed, none below it. Empty names (a doubled
// or trailing slash) and "." stay where they are; ".." anywhere is refused.
// A folder this walk made that is not this user's once opened is refused.
WalkedFolder WalkToFolder(const std::filesystem::path& folder, const std::filesystem::path& home,
                          const AfterMake& afterMake = {});

} // namespace nicfw
