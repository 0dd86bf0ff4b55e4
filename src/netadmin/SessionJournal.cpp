#include "netadmin/SessionJournal.h"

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

// A journal of this name left by a dead session whose pid this one has
// now: renamed aside (its inode makes the name unique) for recovery.
bool MoveStaleAside(int folder, const std::string& name, std::string* why)
{
    const FileRights rights;
    UniqueFd stale(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!stale || fstat(stale.Get(), &info) != 0) {
        *why = name + " is there and cannot be opened: " + std::strerror(errno);
        return false;
    }
    if (flock(stale.Get(), LOCK_EX | LOCK_NB) != 0) {
        *why = name + " belongs to a live session of another pid namespace";
        return false;
    }
    const std::string aside = name.substr(0, name.size() - 8) + "." + std::to_string(info.st_ino) + ".journal";
    if (renameat2(folder, name.c_str(), folder, aside.c_str(), RENAME_NOREPLACE) != 0) {
        *why = "cannot move the stale " + name + " aside: " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

std::optional<SessionJournal> SessionJournal::Create(const RunFolder& folder, const JournalHeader& header,
                                                     std::string* why)
{
    SessionJournal journal;
    journal.folder_ = folder.Fd();
    journal.name_ = "session-" + std::to_string(getpid()) + ".journal";
    journal.file_ = CreateRootFile(folder.Fd(), journal.name_, why);
    if (!journal.file_ && errno == EEXIST && MoveStaleAside(folder.Fd(), journal.name_, why))
        journal.file_ = CreateRootFile(folder.Fd(), journal.name_, why);
    if (!journal.file_)
        return std::nullopt;
    // A recovery that opened it in between lets go at once: it is too short
    // to be read as a journal.
    while (flock(journal.file_.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            *why = "cannot lock " + journal.name_ + ": " + std::strerror(errno);
            journal.Remove();
            return std::nullopt;
        }
    }
    if (!AppendAndSync(journal.file_.Get(), JournalHeaderText(header))) {
        *why = "cannot write " + journal.name_ + ": " + std::strerror(errno);
        journal.Remove();
        return std::nullopt;
    }
    return journal;
}

bool SessionJournal::Record(const Change& change)
{
    made_.Apply(change);
    return AppendAndSync(file_.Get(), ChangeLine(change));
}

void SessionJournal::Remove()
{
    const FileRights rights;
    unlinkat(folder_, name_.c_str(), 0);
}

} // namespace nicfw::netadmin
