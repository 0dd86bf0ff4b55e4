/*
 * Helpers over lists of four-byte addresses: membership tests for HostNetworks and a parser for
 * the gateways in /proc/net/route text. AddAddressOnce keeps lists free of duplicates, and every
 * lookup is a linear scan.
 */
#include "platform/HostNetworks.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace nicfw {
namespace {

bool Contains(const std::vector<Ipv4Address>& list, const Ipv4Address& address)
{
    return std::find(list.begin(), list.end(), address) != list.end();
}

} // namespace

Ipv4Address Ipv4FromNetworkOrder(std::uint32_t networkOrder)
{
    Ipv4Address bytes;
    // memcpy keeps the value's bytes in memory order, so a network-order value yields its octets
    // first to last on any host.
    std::memcpy(bytes.data(), &networkOrder, bytes.size());
    return bytes;
}

void AddAddressOnce(std::vector<Ipv4Address>& list, const Ipv4Address& address)
{
    if (!Contains(list, address))
        list.push_back(address);
}

bool HostNetworks::IsLocal(const Ipv4Address& address) const
{
    return Contains(localAddresses, address);
}

bool HostNetworks::IsReserved(const Ipv4Address& address) const
{
    return IsLocal(address) || Contains(subnetEnds, address) || Contains(gateways, address);
}

std::vector<Ipv4Address> ParseRouteGateways(const std::string& text)
{
    // Iface Destination Gateway Flags ...; the addresses are the kernel's
    // 32-bit values in hex, which read back into the same bytes.
    std::vector<Ipv4Address> gateways;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line); // the header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string interfaceName, destination, gateway;
        // Rows with fewer than three fields, or with a gateway that is not exactly eight hex
        // digits, are skipped, so stoul cannot throw here.
        if (!(fields >> interfaceName >> destination >> gateway) || gateway.size() != 8
            || gateway.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            continue;
        // On a little-endian host "0101A8C0" reads as 0x0101A8C0, whose bytes C0 A8 01 01 are
        // 192.168.1.1.
        const auto value = static_cast<std::uint32_t>(std::stoul(gateway, nullptr, 16));
        // A zero value means no next hop; a gateway named in several rows is kept once.
        if (value != 0)
            AddAddressOnce(gateways, Ipv4FromNetworkOrder(value));
    }
    return gateways;
}

} // namespace nicfw
