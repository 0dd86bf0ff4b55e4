#pragma once

#include "netadmin/JournalText.h"
#include "netadmin/RunFolder.h"

#include <optional>
#include <string>

namespace nicfw::netadmin {

// One session at a time changes this namespace's tables: the one that
// holds flock on host.lock in the run folder, from its first change until
// its undo is done. It publishes who it is in the file "holder" (replaced
// whole), which the waiting sessions show.
//
// A session that ends removes host.lock while it still holds it, so that
// the folder can go; a lock taken on a file that has since left its name is
// let go and taken again on the new one.
class HostLock {
public:
    enum class Result { Taken, Busy, Failed };

    explicit HostLock(const RunFolder& folder) : folder_(folder.Fd()) {}
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;
    ~HostLock() { Release(); }

    // One try, without waiting; `why` for Failed.
    Result TryTake(std::string* why);
    bool Held() const { return lock_.Valid(); }
    // Writes the holder file (a new file renamed over the old one).
    bool Publish(const Holder& holder, std::string* why);
    // Removes the holder and lock files, then lets go.
    void Release();

    // The holder as it published itself; nullopt while there is no such
    // file of root's in the expected form.
    std::optional<Holder> ReadHolder() const;

private:
    int folder_;
    UniqueFd lock_;
};

} // namespace nicfw::netadmin
