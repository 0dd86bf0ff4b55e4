/*
 * Decides whether the kernel's current route and neighbour tables still hold an entry that a
 * session made, and builds the ip words that undo one. A made route is a main-table /32 unicast
 * route of metric 0 with a single next hop on the interface that has no gateway, and a source the
 * entry recorded. A made neighbour is a permanent entry whose MAC the entry recorded. Holds
 * answers Exactly, Other (something else stands at that address) or Nothing.
 */
#include "netadmin/EntryUndo.h"

#include <algorithm>

namespace nicfw::netadmin {
namespace {

template <typename T>
bool Among(const std::vector<T>& values, const T& value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

// The route the session's "ip route replace A/32 dev IF src S" makes.
bool MadeRoute(const NetFacts::Route& route, unsigned index, const MadeEntries::Entry& entry)
{
    // These are the traits of an on-link host route made with a source, as "ip route replace A/32
    // dev IF src S" creates it.
    return route.type == kUnicastRoute && route.metric == 0 && route.nextHops.size() == 1
        && route.nextHops[0].index == index && !route.nextHops[0].gateway && !route.nextHops[0].otherGateway
        && route.source && Among(entry.sources, *route.source);
}

const NetFacts::Route* MainHostRoute(const NetFacts& facts, const Ipv4Bytes& address, unsigned index,
                                     const MadeEntries::Entry& entry)
{
    // Returns the made route when there is one. Otherwise it returns the last other /32 route to
    // that address in the main table, which callers report as Other.
    const NetFacts::Route* any = nullptr;
    for (const NetFacts::Route& route : facts.routes) {
        if (route.table != kMainTable || route.prefixLength != 32 || route.destination != address)
            continue;
        if (MadeRoute(route, index, entry))
            return &route;
        any = &route;
    }
    return any;
}

} // namespace

Holding HoldsRoute(const NetFacts& facts, unsigned index, const MadeEntries::Entry& entry)
{
    const NetFacts::Route* route = MainHostRoute(facts, entry.address, index, entry);
    if (route == nullptr)
        return Holding::Nothing;
    return MadeRoute(*route, index, entry) ? Holding::Exactly : Holding::Other;
}

Holding HoldsNeighbour(const NetFacts& facts, unsigned index, const MadeEntries::Entry& entry)
{
    for (const NetFacts::Neighbour& neighbour : facts.neighbours) {
        if (neighbour.index != index || neighbour.address != entry.address)
            continue;
        // Only the first neighbour with this index and address decides the answer.
        const bool made = (neighbour.state & kNudPermanent) != 0 && neighbour.mac && Among(entry.macs, *neighbour.mac);
        return made ? Holding::Exactly : Holding::Other;
    }
    return Holding::Nothing;
}

Holding Holds(const NetFacts& facts, unsigned index, const MadeEntries::Entry& entry)
{
    return entry.route ? HoldsRoute(facts, index, entry) : HoldsNeighbour(facts, index, entry);
}

CommandLine UndoCommand(const NetFacts& facts, unsigned index, const std::string& interfaceName,
                        const MadeEntries::Entry& entry)
{
    CommandLine command;
    if (entry.route) {
        command = HostRouteRemovalCommand(entry.address, interfaceName);
        // The source narrows the delete to the session's own route.
        const NetFacts::Route* route = MainHostRoute(facts, entry.address, index, entry);
        if (route != nullptr && route->source)
            command.insert(command.end(), {"src", Ipv4Text(*route->source)});
    } else {
        command = ArpRemovalCommand(entry.address, interfaceName);
    }
    // The result is the words after the program name, starting with "route" or "neigh".
    command.erase(command.begin()); // "ip"
    return command;
}

std::string EntryText(const MadeEntries::Entry& entry, const std::string& interfaceName)
{
    if (entry.route)
        return "route " + Ipv4Text(entry.address) + "/32 dev " + interfaceName;
    return "neigh " + Ipv4Text(entry.address) + " dev " + interfaceName;
}

} // namespace nicfw::netadmin
