/*
 * Opens and checks the per-namespace run folder and offers small file helpers for journals.
 * RunFolder::Open opens the base folder's parent by path. It then opens the base and the namespace
 * folder through descriptors with OpenRootFolder, which makes each when missing and requires a
 * root-owned folder of mode 0700. Later work reaches entries through Fd(): listing journals,
 * removing the folder when empty, creating root files, appending with fsync and reading files up
 * to a limit.
 */
#include "netadmin/RunFolder.h"

#include "netadmin/Capabilities.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nicfw::netadmin {
namespace {

std::string Fix(const std::string& path)
{
    // The text shown whenever a folder fails the checks, giving both ways out.
    return path + " must be a folder of root's with mode 0700 (remove it, or: chown root:root " + path
        + "; chmod 0700 " + path + ")";
}

// Opens folder `name` in `parent`, making it first when it is missing: made
// under a name of its own, given to root with mode 0700, then renamed into
// place, so that no other session ever sees it half made.
UniqueFd OpenRootFolder(int parent, const std::string& name, const std::string& path, std::string* why)
{
    // O_NOFOLLOW with O_DIRECTORY fails on a symbolic link (ELOOP) or a non-folder (ENOTDIR); both
    // get the text built above.
    UniqueFd folder(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder && errno == ENOENT) {
        // The draft name carries the process id, so two sessions making the folder at once use
        // different drafts.
        const std::string draft = "." + name + "-" + std::to_string(getpid());
        if (mkdirat(parent, draft.c_str(), 0700) == 0) {
            UniqueFd made(openat(parent, draft.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // The mode while it is still this user's: root's it needs CAP_FOWNER.
            const bool ready = made && fchmod(made.Get(), 0700) == 0 && fchown(made.Get(), 0, 0) == 0;
            // RENAME_NOREPLACE fails when the name already exists, so only one draft ends up in
            // place and the others are removed.
            if (!ready || renameat2(parent, draft.c_str(), parent, name.c_str(), RENAME_NOREPLACE) != 0)
                unlinkat(parent, draft.c_str(), AT_REMOVEDIR); // another session made it first
        }
        // Opened again by name whatever happened above, so the folder that is checked is the one
        // now in place, whoever made it.
        folder.Reset(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!folder) {
        *why = errno == ELOOP || errno == ENOTDIR ? Fix(path) : "cannot open " + path + ": " + std::strerror(errno);
        return UniqueFd();
    }
    struct stat info {};
    // The 07777 mask includes the setuid, setgid and sticky bits, so 01700 fails the check just as
    // 0755 does.
    if (fstat(folder.Get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0
        || (info.st_mode & 07777) != 0700) {
        *why = Fix(path);
        return UniqueFd();
    }
    return folder;
}

std::string Parent(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    // Example: "/run/nicfw" gives "/run", and "/nicfw" gives "/".
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string Leaf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string NamespaceFolderName()
{
    struct stat info {};
    // The namespace file's inode identifies the network namespace, so processes in one namespace
    // share one folder. On failure errno is left for Open's message.
    if (stat("/proc/self/ns/net", &info) != 0)
        return {};
    return "net-" + std::to_string(info.st_ino);
}

std::optional<RunFolder> RunFolder::Open(const std::string& base, std::string* why)
{
    RunFolder folder;
    folder.name_ = NamespaceFolderName();
    if (folder.name_.empty()) {
        *why = std::string("cannot tell the network namespace (/proc/self/ns/net): ") + std::strerror(errno);
        return std::nullopt;
    }
    folder.path_ = base + "/" + folder.name_;
    const FileRights rights;
    // Only this parent is opened by path; the two folders below it are opened relative to
    // descriptors.
    UniqueFd parent(open(Parent(base).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) {
        *why = "cannot open " + Parent(base) + ": " + std::strerror(errno);
        return std::nullopt;
    }
    folder.base_ = OpenRootFolder(parent.Get(), Leaf(base), base, why);
    if (!folder.base_)
        return std::nullopt;
    folder.folder_ = OpenRootFolder(folder.base_.Get(), folder.name_, folder.path_, why);
    if (!folder.folder_)
        return std::nullopt;
    return folder;
}

std::vector<std::string> RunFolder::JournalNames() const
{
    std::vector<std::string> names;
    const FileRights rights;
    // fdopendir takes over its descriptor and closedir closes it, so a second descriptor of the
    // same folder is opened to keep folder_ open.
    const int copy = openat(folder_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = copy >= 0 ? fdopendir(copy) : nullptr;
    if (listing == nullptr) {
        if (copy >= 0)
            close(copy);
        return names;
    }
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        // Entries come in readdir's order, which is unspecified; ".", ".." and all other names are
        // skipped.
        if (name.starts_with("session-") && name.ends_with(".journal"))
            names.push_back(name);
    }
    closedir(listing);
    return names;
}

void RunFolder::RemoveIfEmpty() const
{
    const FileRights rights;
    // Removing a folder fails while anything is in it, which limits this to an empty folder.
    unlinkat(base_.Get(), name_.c_str(), AT_REMOVEDIR);
}

UniqueFd CreateRootFile(int folder, const std::string& name, std::string* why)
{
    const FileRights rights;
    UniqueFd file(openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0600));
    if (!file) {
        // errno is saved before the message is built, since string work and strerror may change
        // it, and is restored for the caller.
        const int error = errno;
        *why = "cannot create " + name + ": " + std::strerror(error);
        errno = error;
        return file;
    }
    if (fchown(file.Get(), 0, 0) != 0) {
        const int error = errno;
        *why = "cannot give " + name + " to root: " + std::strerror(error);
        // The file is removed again, so nothing left under the name belongs to anyone but root.
        unlinkat(folder, name.c_str(), 0);
        errno = error;
        return UniqueFd();
    }
    return file;
}

bool AppendAndSync(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t count = write(fd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        // A write of zero bytes ends the loop as a failure, so it cannot spin.
        if (count <= 0)
            return false;
        done += static_cast<std::size_t>(count);
    }
    return fsync(fd) == 0;
}

std::optional<std::string> ReadAll(int fd, std::size_t limit)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        // pread at the count read so far ignores the descriptor's file position.
        const ssize_t count = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(count));
        // A file of exactly `limit` bytes passes: the next read returns 0 and the text is
        // returned.
        if (text.size() > limit)
            return std::nullopt;
    }
}

} // namespace nicfw::netadmin
