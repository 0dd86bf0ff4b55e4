#include "hostnet/HostCommands.h"

#include <cstdio>

namespace nicfw {
namespace {

// As the card list writes it: lower case, dashes.
std::string MacWithDashes(const MacBytes& mac)
{
    char text[18];
    std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

} // namespace

// The system's own command lines, as the tool has always given them; the
// interface is the one that holds the host address, which Windows picks
// by itself.
CommandLine HostRouteCommand(const Ipv4Bytes& destination, const Ipv4Bytes& host, const std::string& /*interfaceName*/)
{
    return {"route", "add", Ipv4Text(destination), Ipv4Text(host)};
}

CommandLine PingCommand(const Ipv4Bytes& address)
{
    return {"ping", Ipv4Text(address)};
}

CommandLine ArpEntryCommand(const Ipv4Bytes& address, const MacBytes& mac, const std::string& /*interfaceName*/)
{
    return {"arp", "-s", Ipv4Text(address), MacWithDashes(mac)};
}

CommandLine ArpRemovalCommand(const Ipv4Bytes& address, const std::string& /*interfaceName*/)
{
    return {"arp", "-d", Ipv4Text(address)};
}

CommandLine HostRouteRemovalCommand(const Ipv4Bytes& destination, const std::string& /*interfaceName*/)
{
    return {"route", "delete", Ipv4Text(destination)};
}

} // namespace nicfw
