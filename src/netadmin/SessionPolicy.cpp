/*
 * Decides whether a session may make a route or neighbour change for an address, reading only a
 * snapshot of the host's addresses, routes and neighbours and never changing the host.
 * CheckAddress applies the address rules in a fixed order: special addresses, then the host's own
 * addresses, subnet ends and gateways, then the allowed ranges, then routes through other
 * interfaces. It returns the first reason found. Decide refuses on any such reason, then passes
 * the request to a per-verb helper that compares existing entries with the session's MadeEntries
 * to choose Use, Make or Refuse.
 */
#include "netadmin/SessionPolicy.h"

#include "netadmin/EntryUndo.h"

namespace nicfw::netadmin {
namespace {

Prefix PrefixOf(const Ipv4Bytes& address, int length)
{
    Prefix prefix{address, length};
    for (int bit = length; bit < 32; ++bit)
        prefix.network[bit / 8] &= static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
    return prefix;
}

Ipv4Bytes LastOf(const Prefix& prefix)
{
    Ipv4Bytes last = prefix.network;
    for (int bit = prefix.length; bit < 32; ++bit)
        last[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    return last;
}

std::string Device(const NetFacts& facts, unsigned index)
{
    const std::string name = facts.NameOf(index);
    return " (dev " + (name.empty() ? std::to_string(index) : name) + ")";
}

// Goes by the first byte alone for the 0, 127 and 224 to 239 blocks, and returns empty when none
// of the cases matches.
std::string SpecialAddress(const Ipv4Bytes& address)
{
    const std::string text = Ipv4Text(address);
    if (address[0] == 0)
        return text + " is in 0.0.0.0/8, never a card's address";
    if (address[0] == 127)
        return text + " is a loopback address";
    if (address == Ipv4Bytes{255, 255, 255, 255})
        return text + " is the broadcast address";
    if (address[0] >= 224 && address[0] < 240)
        return text + " is a multicast address";
    return {};
}

// Three passes, each returning at its first match: an exact address of any interface, not only the
// session's; then the network or broadcast end of each subnet of /30 or wider; then a next-hop
// gateway of any route in any table.
std::string HostsOwn(const Ipv4Bytes& address, const NetFacts& facts)
{
    const std::string text = Ipv4Text(address);
    for (const NetFacts::Address& own : facts.addresses) {
        if (own.address == address)
            return text + " is an address of this host" + Device(facts, own.index);
    }
    for (const NetFacts::Address& own : facts.addresses) {
        // A /31 or /32 has no network or broadcast address.
        if (own.prefixLength > 30)
            continue;
        const Prefix subnet = PrefixOf(own.address, own.prefixLength);
        if (address == subnet.network)
            return text + " is the network address of " + subnet.Text() + Device(facts, own.index);
        if (address == LastOf(subnet))
            return text + " is the broadcast address of " + subnet.Text() + Device(facts, own.index);
    }
    for (const NetFacts::Route& route : facts.routes) {
        for (const NetFacts::NextHop& hop : route.nextHops) {
            if (hop.gateway == address)
                return text + " is a gateway of the host (table " + TableName(route.table) + "); a card is never one";
        }
    }
    return {};
}

// A multipath route never counts, and neither does a route whose single hop has either kind of
// gateway.
bool OnLinkRoute(const NetFacts::Route& route, unsigned index)
{
    return route.type == kUnicastRoute && route.nextHops.size() == 1 && route.nextHops[0].index == index
        && !route.nextHops[0].gateway && !route.nextHops[0].otherGateway;
}

// True at the first match among the restart address, the default ranges, the allow lines, the
// session interface's subnets and its on-link main-table routes.
bool Allowed(const Ipv4Bytes& address, const NetFacts& facts, const SessionScope& scope)
{
    if (address == kRestartAddress)
        return true;
    for (const Prefix& prefix : DefaultRanges()) {
        if (prefix.Contains(address))
            return true;
    }
    for (const Prefix& prefix : scope.allowed) {
        if (prefix.Contains(address))
            return true;
    }
    // The prefixes on-link on the interface: its subnets, and routes to a
    // network (not a single host) through it without a gateway.
    for (const NetFacts::Address& own : facts.addresses) {
        // Subnets of other interfaces do not widen what is allowed.
        if (own.index == scope.index && PrefixOf(own.address, own.prefixLength).Contains(address))
            return true;
    }
    for (const NetFacts::Route& route : facts.routes) {
        // Default routes (length 0) and host routes (length 32) are skipped, so a /32 route like
        // the ones route requests make never widens the ranges.
        if (route.table == kMainTable && route.prefixLength > 0 && route.prefixLength < 32
            && OnLinkRoute(route, scope.index) && Prefix{route.destination, route.prefixLength}.Contains(address))
            return true;
    }
    return false;
}

// A route of any table that sends the address through another interface:
// a VPN's, say, which a host route through ours would cut short.
std::string ThroughAnotherInterface(const Ipv4Bytes& address, const NetFacts& facts, const SessionScope& scope)
{
    // Every table is searched, and every non-default unicast route covering the address is
    // checked. A single hop on another interface refuses, even on a multipath route that also uses
    // ours. Which route is named depends on the order of facts.routes.
    for (const NetFacts::Route& route : facts.routes) {
        if (route.type != kUnicastRoute || route.prefixLength == 0
            || !PrefixOf(route.destination, route.prefixLength).Contains(address))
            continue;
        for (const NetFacts::NextHop& hop : route.nextHops) {
            if (hop.index != scope.index)
                return Ipv4Text(address) + " is reached through " + RouteText(facts, route) + ", not "
                    + scope.interfaceName;
        }
    }
    return {};
}

const NetFacts::Neighbour* NeighbourOn(const NetFacts& facts, unsigned index, const Ipv4Bytes& address)
{
    // Returns the first entry that matches both interface and address; entries on other interfaces
    // are ignored.
    for (const NetFacts::Neighbour& neighbour : facts.neighbours) {
        if (neighbour.index == index && neighbour.address == address)
            return &neighbour;
    }
    return nullptr;
}

bool Static(const NetFacts::Neighbour& neighbour)
{
    // Permanent or noarp entries count as static; every other state is treated as learnt.
    return (neighbour.state & (kNudPermanent | kNudNoArp)) != 0;
}

Decision Refuse(std::string reason)
{
    return {Decision::Kind::Refuse, std::move(reason)};
}

// Only main-table /32 routes to the address matter. Any of them that is not on-link through our
// interface refuses at once, even when an on-link one also exists. Otherwise the result is Use if
// one was found and Make if none was.
Decision DecideRoute(const Request& request, const NetFacts& facts, const SessionScope& scope)
{
    bool found = false;
    for (const NetFacts::Route& route : facts.routes) {
        if (route.table != kMainTable || route.prefixLength != 32 || route.destination != request.address)
            continue;
        // One that does what is asked is used as it is, whoever made it.
        if (!OnLinkRoute(route, scope.index))
            return Refuse(RouteText(facts, route) + " is not the session's; it is never replaced");
        found = true;
    }
    return {found ? Decision::Kind::Use : Decision::Kind::Make, {}};
}

Decision DecideNeighbour(const Request& request, const NetFacts& facts, const SessionScope& scope,
                         const MadeEntries& made)
{
    const NetFacts::Neighbour* existing = NeighbourOn(facts, scope.index, request.address);
    if (existing == nullptr)
        return {Decision::Kind::Make, {}};
    const MadeEntries::Entry* own = made.Neighbour(request.address);
    // The session's own entry, still exactly as recorded, is replaced by Make when the MAC
    // differs.
    if (own != nullptr && HoldsNeighbour(facts, scope.index, *own) == Holding::Exactly)
        return {existing->mac == request.mac ? Decision::Kind::Use : Decision::Kind::Make, {}};
    if (!Static(*existing))
        return {Decision::Kind::Make, {}}; // learnt: the kernel learns it again after the undo
    if (existing->mac == request.mac)
        return {Decision::Kind::Use, {}};
    return Refuse(NeighbourText(facts, *existing) + " is not the session's; it is never replaced");
}

// A delete is made only for an entry the session recorded and that the host still holds exactly; a
// missing entry and anyone else's entry are both refused.
Decision DecideDelete(const Request& request, const NetFacts& facts, const SessionScope& scope,
                      const MadeEntries& made)
{
    const NetFacts::Neighbour* existing = NeighbourOn(facts, scope.index, request.address);
    if (existing == nullptr)
        return Refuse(Ipv4Text(request.address) + " has no neighbour entry on " + scope.interfaceName);
    const MadeEntries::Entry* own = made.Neighbour(request.address);
    if (own == nullptr || HoldsNeighbour(facts, scope.index, *own) != Holding::Exactly)
        return Refuse(NeighbourText(facts, *existing) + " is not the session's; only its own entries are deleted");
    return {Decision::Kind::Make, {}};
}

} // namespace

std::string CheckAddress(const Ipv4Bytes& address, const NetFacts& facts, const SessionScope& scope)
{
    std::string reason = SpecialAddress(address);
    if (reason.empty())
        reason = HostsOwn(address, facts);
    if (reason.empty() && !Allowed(address, facts, scope))
        reason = Ipv4Text(address) + " is outside the ranges a card may have (10.0.0.0/8, 172.16.0.0/12, "
                                     "192.168.0.0/16, 169.254.0.0/16, the subnets on "
            + scope.interfaceName + ", the allow lines of /etc/nicfw/netadmin.conf)";
    if (reason.empty())
        reason = ThroughAnotherInterface(address, facts, scope);
    return reason;
}

Decision Decide(const Request& request, const NetFacts& facts, const SessionScope& scope, const MadeEntries& made)
{
    std::string reason = CheckAddress(request.address, facts, scope);
    if (!reason.empty())
        return Refuse(std::move(reason));
    switch (request.verb) {
    case Request::Verb::Route:
        return DecideRoute(request, facts, scope);
    case Request::Verb::Neigh:
        return DecideNeighbour(request, facts, scope, made);
    case Request::Verb::DelNeigh:
        return DecideDelete(request, facts, scope, made);
    case Request::Verb::End:
        break;
    }
    // Reached only for End, whose case breaks out of the switch.
    return Refuse("end is no change");
}

} // namespace nicfw::netadmin
