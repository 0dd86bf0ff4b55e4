/*
 * Rebuilds, from a session's journal changes in order, the routes and neighbour entries it may
 * have made, one Entry per kind and address. On an add, Apply creates the entry if it is missing
 * and appends the value once. A delete drops the entry with all its values. For example, adding
 * route A with S1, then S2, then S1 gives sources {S1, S2}, and after "del route A" a later add
 * starts from empty.
 */
#include "netadmin/MadeEntries.h"

#include <algorithm>

namespace nicfw::netadmin {
namespace {

template <typename T>
void AddOnce(std::vector<T>& values, const T& value)
{
    if (std::find(values.begin(), values.end(), value) == values.end())
        values.push_back(value);
}

} // namespace

const MadeEntries::Entry* MadeEntries::Find(bool route, const Ipv4Bytes& address) const
{
    // A linear scan; Apply keeps at most one entry per kind and address.
    for (const Entry& entry : entries_) {
        if (entry.route == route && entry.address == address)
            return &entry;
    }
    return nullptr;
}

void MadeEntries::Apply(const Change& change)
{
    const bool route = change.kind == Change::Kind::AddRoute || change.kind == Change::Kind::DeleteRoute;
    const bool add = change.kind == Change::Kind::AddRoute || change.kind == Change::Kind::AddNeighbour;
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.route == route && entry.address == change.address;
    });
    if (!add) {
        if (found != entries_.end())
            entries_.erase(found);
        return;
    }
    if (found == entries_.end()) {
        entries_.push_back({route, change.address, {}, {}});
        found = entries_.end() - 1;
    }
    if (route)
        AddOnce(found->sources, change.source);
    else
        AddOnce(found->macs, change.mac);
}

} // namespace nicfw::netadmin
