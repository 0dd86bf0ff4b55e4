#pragma once

#include "hostjournal/KernelTables.h"
#include "hostnet/HostCommands.h"
#include "platform/ProcessRunner.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nicfw {

// The runner that every route and neighbour change of a run goes through.
// Before the first change of an entry it records what the host had there;
// Undo() then removes what the run added and writes back what it changed,
// so the host is left as it was found. Other programs (ping) pass through.
//
// A change that could not be undone is not made: when the tables cannot be
// read, or a route to the destination exists that the route command cannot
// write again (through a gateway, without a source address), Start()
// refuses it (nullptr, logged), as for a program that cannot be started.
//
// A change runs to its end inside Start(), under the journal's lock, so
// Undo() from another thread (a signal) never races one half-made.
class HostChangeRunner final : public ProcessRunner {
public:
    HostChangeRunner(ProcessRunner& inner, KernelTables& tables);

    std::unique_ptr<ChildProcess> Start(const CommandLine& argv) override;

    // Sends the changes to `helperPath` (the words after "ip" as its
    // arguments) instead of running ip; "" runs ip.
    void UseHelper(std::string helperPath);

    // Every entry that the run added removed, every entry it changed put
    // back; the record then starts afresh. False when something could not
    // be undone (logged).
    bool Undo();
    // The same through `runner`, and every later change refused: for a
    // process that is about to end, from any thread.
    bool UndoAndClose(ProcessRunner& runner);

private:
    struct Entry {
        HostChange::Kind kind;        // of the first change: route or neighbour
        Ipv4Bytes address;
        std::string interfaceName;    // of the run's change
        std::optional<HostRouteEntry> route;
        std::optional<NeighbourEntry> neighbour;
    };

    bool Record(const HostChange& change);
    bool UndoLocked(ProcessRunner& runner);
    bool UndoEntry(ProcessRunner& runner, const Entry& entry);
    bool RunToEnd(ProcessRunner& runner, const HostChange& change);
    CommandLine CommandOf(const HostChange& change) const;

    ProcessRunner& inner_;
    KernelTables& tables_;
    std::mutex mutex_;
    std::string helperPath_;
    std::vector<Entry> entries_;
    bool closed_ = false;
};

} // namespace nicfw
