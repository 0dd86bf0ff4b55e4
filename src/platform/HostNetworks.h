#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace nicfw {

// An IPv4 address as its four bytes, first octet first.
using Ipv4Address = std::array<std::uint8_t, 4>;

// The addresses that a card can never have, because this host or its routes
// already use them: a card reply that claims one of them, or that comes
// from one of this host's own addresses, is not a card.
struct HostNetworks {
    std::vector<Ipv4Address> localAddresses;   // held by this host's interfaces
    std::vector<Ipv4Address> subnetEnds;       // network and broadcast address of each local subnet
    std::vector<Ipv4Address> gateways;         // next hops of the host's routes

    bool IsLocal(const Ipv4Address& address) const;
    // Local, a subnet's network or broadcast address, or a gateway.
    bool IsReserved(const Ipv4Address& address) const;
};

// The bytes of an address held as a 32-bit value in network order.
Ipv4Address Ipv4FromNetworkOrder(std::uint32_t networkOrder);
// Adds `address` to `list` unless the list holds it.
void AddAddressOnce(std::vector<Ipv4Address>& list, const Ipv4Address& address);

// Reads them from the system: on Linux getifaddrs for the addresses and
// masks and `routeTable` (the text form of /proc/net/route) for the
// gateways; on Windows the IP Helper's adapter and route tables, and
// `routeTable` is not read. What cannot be read is left out and logged.
HostNetworks ReadHostNetworks(const std::string& routeTable = "/proc/net/route");

// The gateways in the text of /proc/net/route: each row's Gateway column
// that is not 0.0.0.0. Rows that do not parse are skipped.
std::vector<Ipv4Address> ParseRouteGateways(const std::string& text);

} // namespace nicfw
