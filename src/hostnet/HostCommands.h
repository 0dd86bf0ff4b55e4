#pragma once

#include "platform/ProcessRunner.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace nicfw {

using Ipv4Bytes = std::array<std::uint8_t, 4>;
using MacBytes = std::array<std::uint8_t, 6>;

// Dotted decimal as inet_pton takes it; nothing else.
std::optional<Ipv4Bytes> ParseIpv4(const char* text);
// Exactly six two-digit hexadecimal bytes joined by "-", as the list shows
// MAC addresses (either letter case).
std::optional<MacBytes> ParseMacText(const char* text);

// Dotted decimal of an address, for command lines and log lines.
std::string Ipv4Text(const Ipv4Bytes& address);
// A MAC as ip writes and takes it: lower case, colons.
std::string MacWithColons(const MacBytes& mac);
// Exactly that form and nothing else (no upper case, no dashes).
std::optional<MacBytes> ParseMacWithColons(const char* text);
// Neither a group (multicast, broadcast) MAC nor all zeros.
bool UnicastMac(const MacBytes& mac);
// 1 to 15 letters, digits, ".", "-" or "_", not "." or "..", not starting
// with "-" (ip would read it as an option).
bool ValidInterfaceName(const std::string& name);

// The host commands that make a card reachable, as iproute2 and iputils
// spell them on Linux. `interfaceName` is the interface that holds the host
// address. Every argument is formatted from parsed bytes, never copied from
// a card's or a file's text. The Windows build runs the tool's original
// lines instead (hostnet/windows/HostCommandLines.cpp): "route add DEST
// HOST", "ping ADDR", "arp -s ADDR MAC" (dashes), "arp -d ADDR", and
// "route delete DEST" to undo a route.
//
//   host route   ip route replace DEST/32 dev IF src HOST
//                (Linux refuses a local address as gateway; an on-link host
//                route has the same effect)
//   ping         ping -c 1 -W 2 ADDR
//   ARP entry    ip neigh replace ADDR lladdr MAC dev IF nud permanent
//   ARP removal  ip neigh del ADDR dev IF
//
// "replace" makes a repeated download no failure.
CommandLine HostRouteCommand(const Ipv4Bytes& destination, const Ipv4Bytes& host, const std::string& interfaceName);
CommandLine PingCommand(const Ipv4Bytes& address);
CommandLine ArpEntryCommand(const Ipv4Bytes& address, const MacBytes& mac, const std::string& interfaceName);
CommandLine ArpRemovalCommand(const Ipv4Bytes& address, const std::string& interfaceName);
//   route removal  ip route del DEST/32 dev IF
CommandLine HostRouteRemovalCommand(const Ipv4Bytes& destination, const std::string& interfaceName);

// One route or neighbour change, as the builders above write it. These are
// the only changes of the host that the tool ever makes.
struct HostChange {
    enum class Kind { RouteReplace, RouteDelete, NeighbourReplace, NeighbourDelete };
    Kind kind = Kind::RouteReplace;
    Ipv4Bytes address{}; // the route's destination or the neighbour's address
    Ipv4Bytes source{};  // RouteReplace only
    MacBytes mac{};      // NeighbourReplace only
    std::string interfaceName;
};

// Reads back the words after "ip" of one of the four change commands, with
// every value checked: a unicast destination (no 0.x, loopback, multicast
// or broadcast), only /32, a unicast MAC, an interface name of 1 to 15
// letters, digits, ".", "-" or "_" that does not start with "-". nullopt for anything else, with the
// reason in `why` when given.
std::optional<HostChange> ParseHostChange(const CommandLine& words, std::string* why = nullptr);
// The ip command line of a change, built again from its parsed bytes.
CommandLine HostChangeCommand(const HostChange& change);

} // namespace nicfw
