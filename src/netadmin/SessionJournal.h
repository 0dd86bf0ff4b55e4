#pragma once

#include "netadmin/JournalText.h"
#include "netadmin/MadeEntries.h"
#include "netadmin/RunFolder.h"

#include <optional>
#include <string>

namespace nicfw::netadmin {

// The journal of the running session: session-<pid>.journal in the run
// folder, flocked for the session's whole life (so a journal whose lock can
// be taken is a dead session's, whatever its pid has become since).
class SessionJournal {
public:
    // Makes the file, takes its lock, then writes the header: another
    // session never reads a header of a journal that is not locked.
    static std::optional<SessionJournal> Create(const RunFolder& folder, const JournalHeader& header,
                                                std::string* why);

    // Appends the change's line and fsyncs; the change then counts in
    // Made() whether or not it is made.
    bool Record(const Change& change);
    const MadeEntries& Made() const { return made_; }
    const std::string& Name() const { return name_; }
    // Removes the file (its undo is complete); the lock goes with the object.
    void Remove();

private:
    int folder_ = -1;
    UniqueFd file_;
    std::string name_;
    MadeEntries made_;
};

} // namespace nicfw::netadmin
