#pragma once

#include "platform/UniqueFd.h"

#include <optional>
#include <string>
#include <vector>

namespace nicfw::netadmin {

inline constexpr char kRunBase[] = "/run/nicfw";

// Where the sessions of this network namespace keep their journals and the
// host lock: /run/nicfw/net-<inode of /proc/self/ns/net>/ (routes are per
// namespace). Both folders must be real folders of root's, mode 0700;
// missing ones are made so. Everything in them is reached through the
// folder's descriptor, never through a path that a link could redirect.
class RunFolder {
public:
    // `base` is /run/nicfw; tests give a folder of their own.
    static std::optional<RunFolder> Open(const std::string& base, std::string* why);

    int Fd() const { return folder_.Get(); }
    // For lines: "/run/nicfw/net-4026531840".
    const std::string& Path() const { return path_; }

    // The names of the journals in it: "session-" ... ".journal".
    std::vector<std::string> JournalNames() const;
    // Removes the folder when nothing is left in it; failure is no matter.
    void RemoveIfEmpty() const;

private:
    UniqueFd base_;
    UniqueFd folder_;
    std::string name_;
    std::string path_;
};

// "net-<inode>" of this process's network namespace; "" when unknown.
std::string NamespaceFolderName();

// A new file `name` in `folder` (O_EXCL, O_NOFOLLOW, O_APPEND, 0600,
// given to root); an invalid descriptor with the reason when it could not
// be made, errno kept.
UniqueFd CreateRootFile(int folder, const std::string& name, std::string* why);

// Appends all of `text` and fsyncs.
bool AppendAndSync(int fd, const std::string& text);

// At most `limit` bytes of an open file; nullopt when it is larger or
// cannot be read.
std::optional<std::string> ReadAll(int fd, std::size_t limit);

} // namespace nicfw::netadmin
