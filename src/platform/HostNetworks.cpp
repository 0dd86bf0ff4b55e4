#include "platform/HostNetworks.h"

#include "platform/Log.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace nicfw {
namespace {

constexpr char kLog[] = "hostnet";

Ipv4Address BytesOf(std::uint32_t networkOrder)
{
    Ipv4Address bytes;
    std::memcpy(bytes.data(), &networkOrder, bytes.size());
    return bytes;
}

bool Contains(const std::vector<Ipv4Address>& list, const Ipv4Address& address)
{
    return std::find(list.begin(), list.end(), address) != list.end();
}

void AddOnce(std::vector<Ipv4Address>& list, const Ipv4Address& address)
{
    if (!Contains(list, address))
        list.push_back(address);
}

} // namespace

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
        if (!(fields >> interfaceName >> destination >> gateway) || gateway.size() != 8
            || gateway.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            continue;
        const auto value = static_cast<std::uint32_t>(std::stoul(gateway, nullptr, 16));
        if (value != 0)
            AddOnce(gateways, BytesOf(value));
    }
    return gateways;
}

HostNetworks ReadHostNetworks(const std::string& routeTable)
{
    HostNetworks host;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        LogFailure(kLog, "getifaddrs: %s", std::strerror(errno));
    } else {
        const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
                continue;
            const std::uint32_t address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
            AddOnce(host.localAddresses, BytesOf(address));
            if (entry->ifa_netmask == nullptr || entry->ifa_netmask->sa_family != AF_INET)
                continue;
            const std::uint32_t mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr;
            // A /31 or /32 has no network or broadcast address of its own.
            if (ntohl(mask) >= 0xFFFFFFFEu)
                continue;
            AddOnce(host.subnetEnds, BytesOf(address & mask));
            AddOnce(host.subnetEnds, BytesOf(address | ~mask));
        }
    }
    std::ifstream routes(routeTable);
    if (!routes) {
        LogFailure(kLog, "cannot read %s", routeTable.c_str());
        return host;
    }
    std::ostringstream text;
    text << routes.rdbuf();
    host.gateways = ParseRouteGateways(text.str());
    return host;
}

} // namespace nicfw
