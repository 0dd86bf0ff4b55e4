#pragma once

#include "hostnet/HostCommands.h"

#include <vector>

namespace nicfw::netadmin {

// One change of a session as its journal records it: an add is recorded
// before it is made, a delete after.
struct Change {
    enum class Kind { AddRoute, AddNeighbour, DeleteRoute, DeleteNeighbour };
    Kind kind = Kind::AddRoute;
    Ipv4Bytes address{};
    Ipv4Bytes source{}; // AddRoute
    MacBytes mac{};     // AddNeighbour
    bool operator==(const Change&) const = default;
};

// The entries a session may have made, by replaying its changes: per route
// or neighbour address, every value it set since its last delete (an add
// whose ip failed, or that a crash cut short, counts: the undo then finds
// the host holding the older value, which is the session's too).
class MadeEntries {
public:
    struct Entry {
        bool route = false; // else a neighbour entry
        Ipv4Bytes address{};
        std::vector<Ipv4Bytes> sources; // route
        std::vector<MacBytes> macs;     // neighbour
    };

    void Apply(const Change& change);
    // In the order they were first made.
    const std::vector<Entry>& Entries() const { return entries_; }
    const Entry* Route(const Ipv4Bytes& address) const { return Find(true, address); }
    const Entry* Neighbour(const Ipv4Bytes& address) const { return Find(false, address); }
    bool Empty() const { return entries_.empty(); }

private:
    const Entry* Find(bool route, const Ipv4Bytes& address) const;
    std::vector<Entry> entries_;
};

} // namespace nicfw::netadmin
