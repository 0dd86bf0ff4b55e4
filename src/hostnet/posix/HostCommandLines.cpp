/*
 * Builds the Linux iproute2 and iputils argument lists. Every address is formatted from bytes by
 * Ipv4Text or MacWithColons, so ParseHostChange can read each change command back word for word.
 */
#include "hostnet/HostCommands.h"

namespace nicfw {

CommandLine HostRouteCommand(const Ipv4Bytes& destination, const Ipv4Bytes& host, const std::string& interfaceName)
{
    // The word order here matches the route replace shape that ParseHostChange accepts, with the
    // source as the last word.
    return {"ip", "route", "replace", Ipv4Text(destination) + "/32", "dev", interfaceName, "src", Ipv4Text(host)};
}

CommandLine PingCommand(const Ipv4Bytes& address)
{
    // One echo request, with at most two seconds to wait for the reply.
    return {"ping", "-c", "1", "-W", "2", Ipv4Text(address)};
}

CommandLine ArpEntryCommand(const Ipv4Bytes& address, const MacBytes& mac, const std::string& interfaceName)
{
    return {"ip", "neigh", "replace", Ipv4Text(address), "lladdr", MacWithColons(mac), "dev", interfaceName,
            "nud", "permanent"};
}

CommandLine ArpRemovalCommand(const Ipv4Bytes& address, const std::string& interfaceName)
{
    return {"ip", "neigh", "del", Ipv4Text(address), "dev", interfaceName};
}

CommandLine HostRouteRemovalCommand(const Ipv4Bytes& destination, const std::string& interfaceName)
{
    return {"ip", "route", "del", Ipv4Text(destination) + "/32", "dev", interfaceName};
}

} // namespace nicfw
