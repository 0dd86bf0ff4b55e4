/*
 * Formats the kernel's interfaces, routes and neighbour entries as ip-like text for messages, and
 * provides index and name lookups plus a prefix comparison. NameOf and IndexOf scan the links and
 * return the first match. RouteText and NeighbourText turn numeric fields into words with the
 * local helpers and DeviceText.
 */
#include "netadmin/NetFacts.h"

#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

namespace nicfw::netadmin {
namespace {

std::string DeviceText(const NetFacts& facts, unsigned index)
{
    const std::string name = facts.NameOf(index);
    // An index with no listed link is shown as, for example, "index 7".
    return name.empty() ? "index " + std::to_string(index) : name;
}

const char* RouteTypeName(std::uint8_t type)
{
    switch (type) {
    // Each name ends in a space to stand before the destination; a unicast or unknown type prints
    // nothing.
    case RTN_LOCAL: return "local ";
    case RTN_BROADCAST: return "broadcast ";
    case RTN_ANYCAST: return "anycast ";
    case RTN_MULTICAST: return "multicast ";
    case RTN_BLACKHOLE: return "blackhole ";
    case RTN_UNREACHABLE: return "unreachable ";
    case RTN_PROHIBIT: return "prohibit ";
    case RTN_THROW: return "throw ";
    default: return "";
    }
}

const char* StateName(std::uint16_t state)
{
    // The bits are tested in a fixed order and the first one set wins, so PERMANENT outranks any
    // other bit set with it.
    if (state & NUD_PERMANENT)
        return "PERMANENT";
    if (state & NUD_NOARP)
        return "NOARP";
    if (state & NUD_REACHABLE)
        return "REACHABLE";
    if (state & NUD_STALE)
        return "STALE";
    if (state & NUD_DELAY)
        return "DELAY";
    if (state & NUD_PROBE)
        return "PROBE";
    if (state & NUD_FAILED)
        return "FAILED";
    if (state & NUD_INCOMPLETE)
        return "INCOMPLETE";
    return "NONE";
}

} // namespace

std::string NetFacts::NameOf(unsigned index) const
{
    for (const Link& link : links) {
        if (link.index == index)
            return link.name;
    }
    return {};
}

unsigned NetFacts::IndexOf(const std::string& name) const
{
    for (const Link& link : links) {
        if (link.name == name)
            return link.index;
    }
    return 0;
}

std::string TableName(std::uint32_t table)
{
    switch (table) {
    case RT_TABLE_MAIN: return "main";
    case RT_TABLE_LOCAL: return "local";
    case RT_TABLE_DEFAULT: return "default";
    default: return std::to_string(table);
    }
}

std::string RouteText(const NetFacts& facts, const NetFacts::Route& route)
{
    std::string text = RouteTypeName(route.type) + Ipv4Text(route.destination) + "/"
        + std::to_string(route.prefixLength);
    for (const NetFacts::NextHop& hop : route.nextHops) {
        // "nexthop" is written only for multipath routes, before each hop.
        if (route.nextHops.size() > 1)
            text += " nexthop";
        if (hop.gateway)
            text += " via " + Ipv4Text(*hop.gateway);
        else if (hop.otherGateway)
            text += " via inet6";
        if (hop.index != 0)
            text += " dev " + DeviceText(facts, hop.index);
    }
    if (route.source)
        text += " src " + Ipv4Text(*route.source);
    // A metric of 0 and the main table are left out, as ip shows them.
    if (route.metric != 0)
        text += " metric " + std::to_string(route.metric);
    if (route.table != RT_TABLE_MAIN)
        text += " table " + TableName(route.table);
    return text;
}

std::string NeighbourText(const NetFacts& facts, const NetFacts::Neighbour& neighbour)
{
    std::string text = Ipv4Text(neighbour.address);
    if (neighbour.mac)
        text += " lladdr " + MacWithColons(*neighbour.mac);
    return text + " " + StateName(neighbour.state) + " dev " + DeviceText(facts, neighbour.index);
}

bool SamePrefix(const Ipv4Bytes& a, const Ipv4Bytes& b, int bits)
{
    for (int i = 0; i < 4 && bits > 0; ++i, bits -= 8) {
        // With bits = 20, bytes 0 and 1 use 0xff, byte 2 uses 0xf0 (0xff << 4 cut to 8 bits), and
        // the loop stops there. bits <= 0 always agrees, and more than 32 compares all four bytes.
        const std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
        if ((a[i] & mask) != (b[i] & mask))
            return false;
    }
    return true;
}

} // namespace nicfw::netadmin
