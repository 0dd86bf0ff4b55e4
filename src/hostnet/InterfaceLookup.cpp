#include "hostnet/InterfaceLookup.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

namespace nicfw {

std::string SystemInterfaceLookup::InterfaceHolding(const Ipv4Bytes& address)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr)
            continue;
        const auto* inet = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (std::memcmp(&inet->sin_addr, address.data(), address.size()) == 0)
            return entry->ifa_name;
    }
    return {};
}

} // namespace nicfw
