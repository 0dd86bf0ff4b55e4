#pragma once

#include "platform/SystemCalls.h"
#include "platform/UniqueFd.h"

#include <filesystem>
#include <optional>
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
    UserId user = 0;          // effective user id
};

StateEnvironment CurrentStateEnvironment();

// $NICFW_STATE_DIR, else $XDG_STATE_HOME/nicfw, else ~/.local/state/nicfw;
// as root without the first two, /var/lib/nicfw. Empty variables count as
// unset, and so does a relative $XDG_STATE_HOME (the base directory rules
// take only absolute paths). Empty when no folder can be named at all.
std::filesystem::path StateFolderPath(const StateEnvironment& environment);
// The backups live in the state folder's "backups".
std::filesystem::path BackupsFolderPath(const StateEnvironment& environment);

// The folder that root and every member of the group nicfw share for fleet
// use (`nicfw-cli --system`): root:nicfw, mode 2770, made by the package.
inline constexpr char kSystemStateFolder[] = "/var/lib/nicfw";

// A folder the tool may keep secrets in, open for the *at calls, or the
// reason it may not.
struct PrivateFolder {
    UniqueFd fd;
    std::string reason; // empty when fd is valid
    // A folder shared by a group (setgid): its files are the group's too.
    bool shared = false;
    explicit operator bool() const { return fd.Valid(); }
    // The mode of a new file that the group reads (backups) or also writes
    // (the history): only the user's in a private folder.
    mode_t FileMode(bool groupWrites = false) const { return shared ? (groupWrites ? 0660 : 0640) : 0600; }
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
// A setgid folder is a shared one instead: owned by root (or `owner`), its
// group one that the running user belongs to (root belongs to every group),
// mode 2770: readable and writable by the group, nothing for others. A
// folder this call makes inside a shared one is made so.
PrivateFolder OpenPrivateFolder(const std::filesystem::path& folder, UserId owner,
                                const std::filesystem::path& home = {});

// Before anything is touched: a shared state folder (setgid) and its
// backups must pass OpenPrivateFolder's checks for a shared one, and with
// `required` (`--system`) the folder must be one, made beforehand (by the
// package). Nothing when all is well, or when the folder is a private one
// and not required to be shared (the usual checks come later).
std::optional<std::string> SharedFolderProblem(const std::filesystem::path& folder, UserId user, bool required);

// Whether this process may make files in the open folder; `why` not.
bool FolderWritable(const PrivateFolder& folder, std::string& why);

enum class ExistingFile { Replace, Keep };

struct WriteOutcome {
    bool written = false;
    bool exists = false;   // Keep was asked and the name was taken
    std::string reason;    // why not, for a person
};

// Writes `bytes` to `name` in the open folder so that a crash leaves either
// the old file or the whole new one: a temporary file beside it (0600),
// fsync, rename, fsync of the folder. With Keep, a name already taken is
// left alone and reported as `exists`. The file gets folder.FileMode().
WriteOutcome WriteFileAtomically(const PrivateFolder& folder, std::string_view name, std::string_view bytes,
                                 ExistingFile existing = ExistingFile::Replace);

} // namespace nicfw
