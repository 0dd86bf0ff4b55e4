/*
 * Works out where the state lives on POSIX systems and opens that folder for secrets. The path
 * comes from environment variables or the password database, WalkToFolder opens it without
 * following links, and the opened descriptor's owner, group and mode decide whether it is taken as
 * a private folder, a group-shared setgid one, or refused with a shell command that would put it
 * right. SharedFolderProblem runs the shared checks ahead of other work, and WriteFileAtomically
 * and FolderWritable then act on the descriptor OpenPrivateFolder returned, never on the path
 * again.
 */
#include "state/StateFolder.h"

#include "state/FolderWalk.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace nicfw {
namespace {

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// $HOME wins even when it differs from the password entry; the lookup is made only when it is
// empty or unset, and a failing lookup, or an entry too big for the 16 KiB buffer, gives an empty
// home.
std::string HomeOf(uid_t user)
{
    std::string home = Variable("HOME");
    if (!home.empty())
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
        && found->pw_dir != nullptr)
        return found->pw_dir;
    return {};
}

std::string ErrorText(int error) { return std::strerror(error); }

std::string Quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

// A path as a shell word, for the command a refusal suggests.
std::string ShellWord(const std::string& text)
{
    // The c != 0 test is needed because strchr finds the terminating NUL for a zero byte, which
    // would otherwise count as plain.
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 || (c != 0 && std::strchr("/._-+,:@%", c) != nullptr);
    });
    if (plain)
        return text;
    // Anything not plain is wrapped in single quotes, each inner quote written as '\'' so
    // /tmp/it's becomes '/tmp/it'\''s'.
    std::string word = "'";
    for (const char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

std::string ModeText(mode_t mode)
{
    char text[8];
    // Masks off the file type so only permission and special bits show, as four octal digits: a
    // directory's 042770 prints as "2770", 040700 as "0700".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

PrivateFolder Refused(std::string reason) { return PrivateFolder{UniqueFd(), std::move(reason)}; }

std::string GroupName(gid_t group)
{
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    if (getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
        && found->gr_name != nullptr)
        return found->gr_name;
    // A group with no entry is shown by its number.
    return std::to_string(group);
}

bool InGroup(gid_t group)
{
    // Root counts as a member of every group; the effective group is checked apart because
    // getgroups need not list it.
    if (::geteuid() == 0 || ::getegid() == group)
        return true;
    // The first call asks only for the count and the second fills the list; a count that changes
    // between the two calls, or any failure, counts as not a member.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    if (count <= 0 || ::getgroups(count, groups.data()) != count)
        return false;
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

std::string NotAMember(const std::filesystem::path& folder, const std::string& group)
{
    return Quoted(folder) + " is shared by group " + group + ", and this user is not a member: run \"sudo adduser $USER "
           + group + "\" and log in again";
}

// Root and the members of the group write the folder, and nobody else may
// even list it: a backup holds a card's settings.
constexpr mode_t kSharedMode = 02770;

// status is taken by value so its mode can be updated after fchmod without a second fstat. On
// Linux a folder made inside a setgid one inherits its group and setgid bit, so folders the walk
// makes inside a shared folder are checked here too.
PrivateFolder CheckSharedFolder(WalkedFolder walked, struct stat status, const std::filesystem::path& folder,
                                uid_t owner)
{
    const std::string group = GroupName(status.st_gid);
    const std::string name = ShellWord(folder.string());
    // The owner may be root or the user that runs the tool; any other owner is refused.
    if (status.st_uid != 0 && status.st_uid != owner)
        return Refused(Quoted(folder) + " is shared by group " + group + " but owned by user "
                       + std::to_string(status.st_uid) + ": run \"sudo chown root:" + group + " " + name + "\"");
    if (!InGroup(status.st_gid))
        return Refused(NotAMember(folder, group));
    // Only a folder this call made is set to 2770; an existing one is judged as it is.
    if (walked.created && (status.st_mode & 07777) != kSharedMode) {
        if (::fchmod(walked.fd.Get(), kSharedMode) != 0)
            return Refused("cannot share " + Quoted(folder) + " with group " + group + ": " + ErrorText(errno));
        status.st_mode = (status.st_mode & ~07777) | kSharedMode;
    }
    // The setgid bit is already known to be set, so this asks for full group rights and none for
    // others: 2770 passes, 2775 (others may list) and 2750 (group cannot write) are refused.
    if ((status.st_mode & S_IRWXO) != 0 || (status.st_mode & S_IRWXG) != S_IRWXG)
        return Refused(Quoted(folder) + " is shared by group " + group + " with mode " + ModeText(status.st_mode)
                       + ", not 2770: run \"sudo chmod 2770 " + name + "\"");
    PrivateFolder shared{std::move(walked.fd), {}};
    shared.shared = true;
    return shared;
}

} // namespace

// Read once; the effective user id also picks the password entry when $HOME is unset.
StateEnvironment CurrentStateEnvironment()
{
    StateEnvironment environment;
    environment.stateDir = Variable("NICFW_STATE_DIR");
    environment.xdgStateHome = Variable("XDG_STATE_HOME");
    environment.user = ::geteuid();
    environment.home = HomeOf(environment.user);
    return environment;
}

std::filesystem::path StateFolderPath(const StateEnvironment& environment)
{
    if (!environment.stateDir.empty())
        return environment.stateDir;
    // A relative $XDG_STATE_HOME is skipped like an empty one: with it set to "state", the next
    // rules apply.
    if (!environment.xdgStateHome.empty() && environment.xdgStateHome.front() == '/')
        return std::filesystem::path(environment.xdgStateHome) / "nicfw";
    // Root without either variable gets the system folder, even when $HOME is set.
    if (environment.user == 0)
        return "/var/lib/nicfw";
    if (!environment.home.empty())
        return std::filesystem::path(environment.home) / ".local/state/nicfw";
    return {};
}

std::filesystem::path BackupsFolderPath(const StateEnvironment& environment)
{
    const std::filesystem::path state = StateFolderPath(environment);
    return state.empty() ? state : state / "backups";
}

PrivateFolder OpenPrivateFolder(const std::filesystem::path& folder, UserId owner,
                                const std::filesystem::path& home)
{
    // An empty path is what StateFolderPath gives when no rule named a folder.
    if (folder.empty())
        return Refused("no state folder: set NICFW_STATE_DIR or HOME");
    WalkedFolder walked = WalkToFolder(folder, home);
    if (!walked.fd)
        return Refused(std::move(walked.reason));
    const int fd = walked.fd.Get();
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return Refused("cannot check " + Quoted(folder) + ": " + ErrorText(errno));
    if ((status.st_mode & S_ISGID) != 0)
        return CheckSharedFolder(std::move(walked), status, folder, owner);
    const std::string fix = "set NICFW_STATE_DIR to a folder of your own";
    // A folder owned by anyone but `owner` is refused even when its mode is 0700.
    if (status.st_uid != owner)
        return Refused(Quoted(folder) + " is owned by user " + std::to_string(status.st_uid) + ", not by user "
                       + std::to_string(owner) + " who runs nicfw: run \"chown " + std::to_string(owner) + " "
                       + ShellWord(folder.string()) + "\" or " + fix);
    // Made just now: a umask narrower than 0700 is undone. A folder that was
    // there is never changed.
    if (walked.created && (status.st_mode & 07777) != 0700) {
        if (::fchmod(fd, 0700) != 0)
            return Refused("cannot make " + Quoted(folder) + " private: " + ErrorText(errno));
        // Keeps the write check below in step with the new mode without another fstat.
        status.st_mode = (status.st_mode & ~07777) | 0700;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Refused(Quoted(folder) + " may be written by others (mode " + ModeText(status.st_mode)
                       + "): run \"chmod go-w " + ShellWord(folder.string()) + "\" or " + fix);
    // Reached only when neither group nor others may write; read rights are left alone, since
    // shared stays false and FileMode gives every file here 0600: 0755 is taken, 0775 refused
    // above.
    return PrivateFolder{std::move(walked.fd), {}};
}

std::optional<std::string> SharedFolderProblem(const std::filesystem::path& folder, UserId user, bool required)
{
    const std::string name = ShellWord(folder.string());
    struct stat status {};
    // stat follows links; this is only a first look, and the link-free walk comes from
    // OpenPrivateFolder below.
    if (::stat(folder.c_str(), &status) != 0) {
        // Without --system a missing or private folder is no problem here; the later open makes or
        // checks it.
        if (!required)
            return std::nullopt;
        return "the shared state folder " + Quoted(folder) + " is missing: install the nicfw package, or run "
               "\"sudo install -d -o root -g nicfw -m 2770 " + name + " " + ShellWord((folder / "backups").string()) + "\"";
    }
    if ((status.st_mode & S_ISGID) == 0) {
        if (!required)
            return std::nullopt;
        return Quoted(folder) + " is not a shared folder (mode " + ModeText(status.st_mode) + "): run \"sudo chown "
               "root:nicfw " + name + " && sudo chmod 2770 " + name + "\"";
    }
    // Outside the group the folder cannot even be opened: say why first.
    if (!InGroup(status.st_gid))
        return NotAMember(folder, GroupName(status.st_gid));
    // Each is opened with no home, so the walk starts at "/" and follows no link on the path. A
    // missing backups folder is made by this walk and, being inside the setgid folder, comes out
    // shared with mode 2770.
    for (const std::filesystem::path& path : {folder, folder / "backups"}) {
        const PrivateFolder opened = OpenPrivateFolder(path, user);
        if (!opened)
            return opened.reason;
        if (!opened.shared)
            return Quoted(path) + " is not shared like the folder it is in: run \"sudo chgrp nicfw "
                   + ShellWord(path.string()) + " && sudo chmod 2770 " + ShellWord(path.string()) + "\"";
    }
    return std::nullopt;
}

WriteOutcome WriteFileAtomically(const PrivateFolder& folder, std::string_view name, std::string_view bytes,
                                 ExistingFile existing)
{
    WriteOutcome outcome;
    if (!folder) {
        outcome.reason = folder.reason.empty() ? "no folder" : folder.reason;
        return outcome;
    }
    const std::string target(name);
    // The name must be one entry of this folder: "a/b", "." and ".." are refused, so nothing is
    // written outside it.
    if (target.empty() || target.find('/') != std::string::npos || target == "." || target == "..") {
        outcome.reason = "not a file name: " + target;
        return outcome;
    }
    const int dir = folder.fd.Get();

    std::random_device random;
    std::string temporary;
    UniqueFd file;
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
        // The pid and a random number keep concurrent writers apart, as in ".card.json.tmp4242-"
        // and a number; only a taken name (EEXIST) is retried, up to 16 times, and any other error
        // stops at once.
        temporary = "." + target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(random());
        // O_EXCL with O_NOFOLLOW never opens a file or link already there.
        file.Reset(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            folder.FileMode()));
        if (!file && errno != EEXIST)
            break;
    }
    if (!file) {
        outcome.reason = "cannot create a file: " + ErrorText(errno);
        return outcome;
    }
    // Removes the temporary file and returns a copy of the outcome with the reason; used for every
    // failure once the file exists.
    auto fail = [&](const char* what, int error) {
        ::unlinkat(dir, temporary.c_str(), 0);
        outcome.reason = std::string(what) + ": " + ErrorText(error);
        return outcome;
    };
    // The mode given to openat is narrowed by the umask, so it is set again: with umask 077 a
    // shared folder's 0640 would otherwise end up 0600.
    if (::fchmod(file.Get(), folder.FileMode()) != 0)
        return fail("cannot set the file's mode", errno);
    // write may write less than asked, so the loop goes on from done; EINTR is retried and a
    // zero-byte write counts as EIO so the loop cannot spin.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t count = ::write(file.Get(), bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return fail("cannot write the file", count < 0 ? errno : EIO);
        done += static_cast<std::size_t>(count);
    }
    // The data reaches the disk before the rename, so after a crash the name never points at a
    // file with missing contents.
    if (::fsync(file.Get()) != 0)
        return fail("cannot write the file", errno);
    // Release hands the descriptor over so UniqueFd does not close it again, while an error from
    // close is still reported.
    if (::close(file.Release()) != 0)
        return fail("cannot write the file", errno);

    if (existing == ExistingFile::Keep) {
        // RENAME_NOREPLACE fails with EEXIST when the name is taken, so checking and naming are
        // one step and no file is replaced.
        if (::renameat2(dir, temporary.c_str(), dir, target.c_str(), RENAME_NOREPLACE) != 0) {
            int error = errno;
            // Some file systems lack the flag; a hard link refuses a taken
            // name just the same.
            if (error == EINVAL || error == ENOSYS) {
                // error 0 means the target was linked; the temporary name is removed next either
                // way, leaving the data under the target name only.
                error = ::linkat(dir, temporary.c_str(), dir, target.c_str(), 0) == 0 ? 0 : errno;
                ::unlinkat(dir, temporary.c_str(), 0);
            }
            if (error == EEXIST) {
                ::unlinkat(dir, temporary.c_str(), 0);
                outcome.exists = true;
                outcome.reason = "\"" + target + "\" exists";
                return outcome;
            }
            if (error != 0)
                return fail("cannot name the file", error);
        }
    } else if (::renameat(dir, temporary.c_str(), dir, target.c_str()) != 0) {
        // Plain renameat replaces an existing target in one step, so readers see the old file or
        // the new one.
        return fail("cannot name the file", errno);
    }
    // Makes the new directory entry itself durable, so a crash cannot lose the rename.
    if (::fsync(dir) != 0) {
        outcome.reason = "cannot write the folder: " + ErrorText(errno);
        return outcome;
    }
    outcome.written = true;
    return outcome;
}

bool FolderWritable(const PrivateFolder& folder, std::string& why)
{
    // AT_EACCESS tests with the effective user and group, the ones later creates use; "." names
    // the open folder itself.
    if (::faccessat(folder.fd.Get(), ".", W_OK, AT_EACCESS) == 0)
        return true;
    why = std::strerror(errno);
    return false;
}

} // namespace nicfw
