/*
 * Chooses where nicfw keeps its state, and opens that folder without following links below the
 * start of the walk. The folder is refused unless the running user owns it and no one else may
 * write it, and files are written into it through a temporary name and a rename.
 * CurrentStateEnvironment reads the environment once, and the path functions work only from that
 * snapshot. OpenPrivateFolder turns the path into a descriptor, and WriteFileAtomically works only
 * through that descriptor, so later steps act on the folder as it was opened.
 */
#include "state/StateFolder.h"

#include "state/FolderWalk.h"

#include <fcntl.h>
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

std::string HomeOf(uid_t user)
{
    // HOME comes before the password database, which is asked only when HOME is unset or empty.
    std::string home = Variable("HOME");
    if (!home.empty())
        return home;
    // getpwuid_r gets a 16 KiB buffer; any failure, a buffer too small included, gives an empty
    // home.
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
    // Letters, digits and these marks need no quoting. Anything else, the empty string included,
    // is single-quoted with each ' written as '\'', so /tmp/my dir becomes '/tmp/my dir'.
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 || (c != 0 && std::strchr("/._-+,:@%", c) != nullptr);
    });
    if (plain)
        return text;
    std::string word = "'";
    for (const char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

std::string ModeText(mode_t mode)
{
    char text[8];
    // Only the permission bits are shown, so 040755 prints as 0755.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

PrivateFolder Refused(std::string reason) { return PrivateFolder{UniqueFd(), std::move(reason)}; }

} // namespace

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
    // The order is NICFW_STATE_DIR as given, then an absolute XDG_STATE_HOME plus nicfw, then
    // /var/lib/nicfw for root, then ~/.local/state/nicfw. A relative XDG_STATE_HOME is ignored,
    // and with none of these the path is empty.
    if (!environment.stateDir.empty())
        return environment.stateDir;
    if (!environment.xdgStateHome.empty() && environment.xdgStateHome.front() == '/')
        return std::filesystem::path(environment.xdgStateHome) / "nicfw";
    if (environment.user == 0)
        return "/var/lib/nicfw";
    if (!environment.home.empty())
        return std::filesystem::path(environment.home) / ".local/state/nicfw";
    return {};
}

std::filesystem::path BackupsFolderPath(const StateEnvironment& environment)
{
    const std::filesystem::path state = StateFolderPath(environment);
    // An empty state path stays empty, so callers meet the same refusal rather than a relative
    // "backups".
    return state.empty() ? state : state / "backups";
}

PrivateFolder OpenPrivateFolder(const std::filesystem::path& folder, uid_t owner,
                                const std::filesystem::path& home)
{
    if (folder.empty())
        return Refused("no state folder: set NICFW_STATE_DIR or HOME");
    WalkedFolder walked = WalkToFolder(folder, home);
    if (!walked.fd)
        return Refused(std::move(walked.reason));
    const int fd = walked.fd.Get();
    struct stat status {};
    // The checks use the opened descriptor, not the path, so they describe the very folder the
    // later *at calls use.
    if (::fstat(fd, &status) != 0)
        return Refused("cannot check " + Quoted(folder) + ": " + ErrorText(errno));
    const std::string fix = "set NICFW_STATE_DIR to a folder of your own";
    if (status.st_uid != owner)
        return Refused(Quoted(folder) + " is owned by user " + std::to_string(status.st_uid) + ", not by user "
                       + std::to_string(owner) + " who runs nicfw: run \"chown " + std::to_string(owner) + " "
                       + ShellWord(folder.string()) + "\" or " + fix);
    // Made just now: a umask narrower than 0700 is undone. A folder that was
    // there is never changed.
    if (walked.created && (status.st_mode & 07777) != 0700) {
        if (::fchmod(fd, 0700) != 0)
            return Refused("cannot make " + Quoted(folder) + " private: " + ErrorText(errno));
        // The new mode is recorded so that the write check below sees 0700.
        status.st_mode = (status.st_mode & ~07777) | 0700;
    }
    // A folder that was already there is refused rather than changed when group or others may
    // write it, for example at mode 0775.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Refused(Quoted(folder) + " may be written by others (mode " + ModeText(status.st_mode)
                       + "): run \"chmod go-w " + ShellWord(folder.string()) + "\" or " + fix);
    return PrivateFolder{std::move(walked.fd), {}};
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
    // A slash, "." or ".." would name something other than one entry of the folder, so only a
    // single plain name is accepted.
    if (target.empty() || target.find('/') != std::string::npos || target == "." || target == "..") {
        outcome.reason = "not a file name: " + target;
        return outcome;
    }
    const int dir = folder.fd.Get();

    std::random_device random;
    std::string temporary;
    UniqueFd file;
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
        // The name carries the pid and a random number. Attempts repeat, up to 16 of them, only
        // while the name is taken; any other error stops at once.
        temporary = "." + target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(random());
        file.Reset(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file && errno != EEXIST)
            break;
    }
    if (!file) {
        outcome.reason = "cannot create a file: " + ErrorText(errno);
        return outcome;
    }
    auto fail = [&](const char* what, int error) {
        ::unlinkat(dir, temporary.c_str(), 0);
        outcome.reason = std::string(what) + ": " + ErrorText(error);
        return outcome;
    };
    // The mode is set again because the umask narrows the 0600 given to openat.
    if (::fchmod(file.Get(), 0600) != 0)
        return fail("cannot set the file's mode", errno);
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t count = ::write(file.Get(), bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return fail("cannot write the file", count < 0 ? errno : EIO);
        done += static_cast<std::size_t>(count);
    }
    if (::fsync(file.Get()) != 0)
        return fail("cannot write the file", errno);
    // The result of close is checked, since a failed close can mean the data did not reach the
    // file.
    if (::close(file.Release()) != 0)
        return fail("cannot write the file", errno);

    if (existing == ExistingFile::Keep) {
        if (::renameat2(dir, temporary.c_str(), dir, target.c_str(), RENAME_NOREPLACE) != 0) {
            int error = errno;
            // Some file systems lack the flag; a hard link refuses a taken
            // name just the same.
            if (error == EINVAL || error == ENOSYS) {
                // In this fallback the temporary is removed whatever linkat did. On success the
                // target name already holds the data.
                error = ::linkat(dir, temporary.c_str(), dir, target.c_str(), 0) == 0 ? 0 : errno;
                ::unlinkat(dir, temporary.c_str(), 0);
            }
            if (error == EEXIST) {
                ::unlinkat(dir, temporary.c_str(), 0);
                // A name taken under Keep sets exists, so the caller can tell it from a failed
                // write.
                outcome.exists = true;
                outcome.reason = "\"" + target + "\" exists";
                return outcome;
            }
            if (error != 0)
                return fail("cannot name the file", error);
        }
    } else if (::renameat(dir, temporary.c_str(), dir, target.c_str()) != 0) {
        return fail("cannot name the file", errno);
    }
    // Syncing the folder makes the new name itself durable; without it, a crash could lose the
    // rename.
    if (::fsync(dir) != 0) {
        outcome.reason = "cannot write the folder: " + ErrorText(errno);
        return outcome;
    }
    outcome.written = true;
    return outcome;
}

} // namespace nicfw
