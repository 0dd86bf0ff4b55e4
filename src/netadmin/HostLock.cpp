/*
 * Takes and releases an exclusive, non-blocking flock on host.lock in the run folder, publishes
 * the holder in a separate file, and reads that file back for waiting sessions. TryTake opens or
 * creates the lock file, checks that it is a regular file owned by root, locks it, and then
 * confirms that the name still leads to the same inode. Publish writes a draft file and renames it
 * over "holder", so a reader sees either the old file or the new one whole. Release unlinks both
 * names while the flock is still held and only then closes the descriptor.
 */
#include "netadmin/HostLock.h"

#include "netadmin/Capabilities.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nicfw::netadmin {
namespace {

constexpr char kLockName[] = "host.lock";
constexpr char kHolderName[] = "holder";
constexpr std::size_t kMaxHolder = 4096;
constexpr int kTries = 8;

} // namespace

HostLock::Result HostLock::TryTake(std::string* why)
{
    // A second call while the lock is held reports Taken and opens nothing.
    if (Held())
        return Result::Taken;
    const FileRights rights;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        // O_NOFOLLOW refuses a symlink at the name, and O_NONBLOCK keeps the open from waiting on
        // a FIFO placed there; the S_ISREG check below then rejects anything that is not a regular
        // file.
        UniqueFd lock(openat(folder_, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        struct stat info {};
        if (!lock || fstat(lock.Get(), &info) != 0) {
            *why = std::string("cannot open the host lock: ") + std::strerror(errno);
            return Result::Failed;
        }
        if (!S_ISREG(info.st_mode)) {
            *why = "the host lock is not a regular file";
            return Result::Failed;
        }
        // Made just now by this session or another: root's, like the rest.
        if (info.st_uid != 0 && fchown(lock.Get(), 0, 0) != 0) {
            *why = std::string("cannot give the host lock to root: ") + std::strerror(errno);
            return Result::Failed;
        }
        if (flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
            // EINTR is reported as Busy like a held lock, so the caller's next try simply attempts
            // it again.
            if (errno == EWOULDBLOCK || errno == EINTR)
                return Result::Busy;
            *why = std::string("cannot lock the host lock: ") + std::strerror(errno);
            return Result::Failed;
        }
        struct stat named {};
        // A holder whose Release unlinked host.lock after this open leaves this process locking an
        // inode no one else can find. When the device or inode no longer match, `lock` closes at
        // the end of the loop and the next round opens the file now under the name.
        if (fstatat(folder_, kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == info.st_dev
            && named.st_ino == info.st_ino) {
            lock_ = std::move(lock);
            return Result::Taken;
        }
        // Its holder removed it as it ended: take the one under the name now.
    }
    // Every one of the kTries rounds lost that race.
    return Result::Busy;
}

bool HostLock::Publish(const Holder& holder, std::string* why)
{
    // The pid keeps drafts of different processes apart, e.g. "holder.new-1234".
    const std::string draft = std::string(kHolderName) + ".new-" + std::to_string(getpid());
    const FileRights rights;
    // Clears a draft left by an earlier failed call of this process.
    unlinkat(folder_, draft.c_str(), 0);
    UniqueFd file = CreateRootFile(folder_, draft, why);
    if (!file)
        return false;
    if (!AppendAndSync(file.Get(), HolderText(holder))
        || renameat(folder_, draft.c_str(), folder_, kHolderName) != 0) {
        *why = std::string("cannot write the holder file: ") + std::strerror(errno);
        unlinkat(folder_, draft.c_str(), 0);
        return false;
    }
    return true;
}

void HostLock::Release()
{
    if (!Held())
        return;
    {
        const FileRights rights;
        // Both names go while the flock is still held, so a waiter that opened the old file fails
        // its inode check and retries on a fresh one.
        unlinkat(folder_, kHolderName, 0);
        unlinkat(folder_, kLockName, 0);
    }
    lock_.Reset();
}

std::optional<Holder> HostLock::ReadHolder() const
{
    const FileRights rights;
    UniqueFd file(openat(folder_, kHolderName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    // Anything other than a regular file owned by root counts as no holder.
    if (!file || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0)
        return std::nullopt;
    const std::optional<std::string> text = ReadAll(file.Get(), kMaxHolder);
    if (!text)
        return std::nullopt;
    // The parse reason is dropped; a malformed file reads as no holder.
    return ParseHolder(*text, nullptr);
}

} // namespace nicfw::netadmin
