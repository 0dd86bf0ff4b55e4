#pragma once

#include "platform/UniqueFd.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace nicfw {

// What decides where the tool keeps its state. Read once from the process
// (CurrentStateEnvironment) and passed in, so the resolution is testable and
// nothing global is consulted twice.
struct StateEnvironment {
    std::string stateDir;     // $NICFW_STATE_DIR
    std::string xdgStateHome; // $XDG_STATE_HOME
    std::string home;         // $HOME, else the password database's entry
    uid_t user = 0;           // effective user id
};

StateEnvironment CurrentStateEnvironment();

// $NICFW_STATE_DIR, else $XDG_STATE_HOME/nicfw, else ~/.local/state/nicfw;
// as root without the first two, /var/lib/nicfw. Empty variables count as
// unset, and so does a relative $XDG_STATE_HOME (the base directory rules
// take only absolute paths). Empty when no folder can be named at all.
std::filesystem::path StateFolderPath(const StateEnvironment& environment);
// The backups live in the state folder's "backups".
std::filesystem::path BackupsFolderPath(const StateEnvironment& environment);

// A folder the tool may keep secrets in, open for the *at calls, or the
// reason it may not.
struct PrivateFolder {
    UniqueFd fd;
    std::string reason; // empty when fd is valid
    explicit operator bool() const { return fd.Valid(); }
};

// Opens `folder` for the tool's secrets, making it and its missing parents
// (0700) on the way; see WalkToFolder for how the path is walked: no
// symbolic link is followed below "/" or below `home`, the home folder of
// `owner` (empty: none). The folder must be owned by `owner` and not
// writable by group or others, else it is refused with the fix in the
// reason. A folder others may read is taken as it is: its files are 0600.
// The mode of a folder is set only when this call made it (a narrow umask),
// never otherwise. The checks are made on the opened descriptor, so a swap
// of the path after it changes nothing.
PrivateFolder OpenPrivateFolder(const std::filesystem::path& folder, uid_t owner,
                                const std::filesystem::path& home = {});

enum class ExistingFile { Replace, Keep };

struct WriteOutcome {
    bool written = false;
    bool exists = false;   // Keep was asked and the name was taken
    std::string reason;    // why not, for a person
};

// Writes `bytes` to `name` in the open folder so that a crash leaves either
// the old file or the whole new one: a temporary file beside it (0600),
// fsync, rename, fsync of the folder. With Keep, a name already taken is
// left alone and reported as `exists`.
WriteOutcome WriteFileAtomically(const PrivateFolder& folder, std::string_view name, std::string_view bytes,
                                 ExistingFile existing = ExistingFile::Replace);

} // namespace nicfw
