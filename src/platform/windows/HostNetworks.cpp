/*
 * Builds the host's local addresses, subnet network and broadcast addresses, and gateways from the
 * adapter list, each kept once; the route table text is not read here.
 */
#include "platform/Adapters.h"
#include "platform/HostAddress.h"
#include "platform/HostNetworks.h"
#include "platform/SocketHeaders.h"

#include <cstring>

namespace nicfw {

HostNetworks ReadHostNetworks(const std::string& /*routeTable*/)
{
    HostNetworks host;
    for (const Adapter& adapter : ListAdapters()) {
        for (const Adapter::Address& held : adapter.addresses) {
            AddAddressOnce(host.localAddresses, held.address);
            // A /31 or /32 has no network or broadcast address of its own.
            if (held.prefixLength <= 0 || held.prefixLength >= 31)
                continue;
            std::uint32_t address = 0;
            std::memcpy(&address, held.address.data(), 4);
            const std::uint32_t mask = htonl(~0u << (32 - held.prefixLength));
            AddAddressOnce(host.subnetEnds, Ipv4FromNetworkOrder(address & mask));
            AddAddressOnce(host.subnetEnds, Ipv4FromNetworkOrder(address | ~mask));
        }
        for (const Ipv4Address& gateway : adapter.gateways)
            AddAddressOnce(host.gateways, gateway);
    }
    return host;
}

std::string InterfaceHoldingAddress(const std::uint8_t address[4])
{
    for (const Adapter& adapter : ListAdapters()) {
        for (const Adapter::Address& held : adapter.addresses) {
            if (std::memcmp(held.address.data(), address, 4) == 0)
                return adapter.friendlyName;
        }
    }
    return {};
}

} // namespace nicfw
