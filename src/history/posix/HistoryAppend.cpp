/*
 * Appends one serialized entry to history.jsonl on POSIX. It opens the file relative to a
 * descriptor of the state folder and checks the file's type, owner and mode before making its
 * single write.
 */
#include "history/HistoryLog.h"

#include "platform/UniqueFd.h"
#include "state/StateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nicfw {
namespace {

std::string SystemError(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

} // namespace

bool HistoryLog::Append(const HistoryEntry& entry, std::string& error) const
{
    const std::string line = HistoryLine(entry) + '\n';
    if (folder_.empty()) {
        error = "no state folder: set NICFW_STATE_DIR or HOME";
        return false;
    }
    // Opening through the folder's descriptor with openat ties the file to the folder that
    // OpenPrivateFolder checked.
    const PrivateFolder folder = OpenPrivateFolder(folder_, ::geteuid(), home_);
    if (!folder) {
        error = folder.reason;
        return false;
    }
    const mode_t mode = folder.FileMode(true);
    // O_NOFOLLOW makes the open fail when the name is a symbolic link; O_APPEND puts each write at
    // the end of the file.
    UniqueFd fd(::openat(folder.fd.Get(), kHistoryFileName,
                         O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode));
    if (!fd) {
        error = SystemError("cannot open " + path_.string(), errno);
        return false;
    }
    struct stat status {};
    // fstat on the open descriptor examines the file actually opened, not whatever the name points
    // to now.
    if (::fstat(fd.Get(), &status) != 0) {
        error = SystemError("cannot examine " + path_.string(), errno);
        return false;
    }
    const bool mine = status.st_uid == ::geteuid();
    // In a shared folder every member appends to the one file, whoever made it.
    if (!S_ISREG(status.st_mode) || (!mine && !folder.shared)) {
        error = path_.string() + " is not a regular file of this user; nothing written";
        return false;
    }
    // This user does not own the file and cannot change its mode, so a file that others may access
    // is refused instead of narrowed.
    if ((status.st_mode & S_IRWXO) != 0 && !mine) {
        error = path_.string() + " may be read by others: run \"sudo chmod 0660 " + path_.string()
                + "\"; nothing written";
        return false;
    }
    // An older file that others could read is narrowed to what a new one
    // gets; a new one is widened past the umask to the group's.
    if (mine && (status.st_mode & 07777) != mode && ::fchmod(fd.Get(), mode) != 0) {
        error = SystemError("cannot set the mode of " + path_.string(), errno);
        return false;
    }
    ssize_t written;
    // A write that a signal interrupts before it writes anything is retried.
    do {
        written = ::write(fd.Get(), line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        error = SystemError("cannot write " + path_.string(), errno);
        return false;
    }
    // A short write is reported, not completed, so the rest of the line is never written as a
    // separate piece.
    if (static_cast<std::size_t>(written) != line.size()) {
        error = "only part of the line was written to " + path_.string();
        return false;
    }
    return true;
}

} // namespace nicfw
