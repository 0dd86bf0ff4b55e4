/*
 * Collects this host's IPv4 view from getifaddrs and a route table file: each local address once,
 * the network and broadcast address of every subnet wider than /31, and the gateways
 * ParseRouteGateways finds in the table text. A second lookup names the interface holding a given
 * address. Failures are logged and leave the result partly filled.
 */
#include "platform/HostAddress.h"
#include "platform/HostNetworks.h"

#include "platform/Log.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace nicfw {
namespace {

constexpr char kLog[] = "hostnet";

} // namespace

HostNetworks ReadHostNetworks(const std::string& routeTable)
{
    HostNetworks host;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        LogFailure(kLog, "getifaddrs: %s", std::strerror(errno));
    } else {
        // The list is freed on every way out of this block.
        const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
                continue;
            const std::uint32_t address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
            AddAddressOnce(host.localAddresses, Ipv4FromNetworkOrder(address));
            if (entry->ifa_netmask == nullptr || entry->ifa_netmask->sa_family != AF_INET)
                continue;
            const std::uint32_t mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr;
            // A /31 or /32 has no network or broadcast address of its own.
            if (ntohl(mask) >= 0xFFFFFFFEu)
                continue;
            AddAddressOnce(host.subnetEnds, Ipv4FromNetworkOrder(address & mask));
            AddAddressOnce(host.subnetEnds, Ipv4FromNetworkOrder(address | ~mask));
        }
    }
    // The route table is read even when getifaddrs failed; an unreadable table returns the
    // addresses found so far with no gateways.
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

std::string InterfaceHoldingAddress(const std::uint8_t address[4])
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        LogFailure("hostaddr", "getifaddrs: %s", std::strerror(errno));
        return {};
    }
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr)
            continue;
        const auto* inet = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        // Both sides are in network byte order, so the four bytes compare as given; the first
        // interface holding the address wins, and an empty name means none does.
        if (std::memcmp(&inet->sin_addr, address, 4) == 0)
            return entry->ifa_name;
    }
    return {};
}

} // namespace nicfw
