#include "hostnet/HostCommands.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace nicfw {
namespace {

std::string IpText(const Ipv4Bytes& address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, address.data(), text, sizeof text);
    return text;
}

std::string MacWithColons(const MacBytes& mac)
{
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<Ipv4Bytes> ParseIpv4(const char* text)
{
    Ipv4Bytes bytes{};
    if (text == nullptr || inet_pton(AF_INET, text, bytes.data()) != 1)
        return std::nullopt;
    return bytes;
}

std::optional<MacBytes> ParseMacText(const char* text)
{
    constexpr std::size_t kLength = 17; // xx-xx-xx-xx-xx-xx
    if (text == nullptr || strnlen(text, kLength + 1) != kLength)
        return std::nullopt;
    MacBytes mac{};
    for (std::size_t i = 0; i < mac.size(); ++i) {
        const char* at = text + 3 * i;
        const int high = HexDigit(at[0]);
        const int low = HexDigit(at[1]);
        if (high < 0 || low < 0 || (i + 1 < mac.size() && at[2] != '-'))
            return std::nullopt;
        mac[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return mac;
}

CommandLine HostRouteCommand(const Ipv4Bytes& destination, const Ipv4Bytes& host, const std::string& interfaceName)
{
    return {"ip", "route", "replace", IpText(destination) + "/32", "dev", interfaceName, "src", IpText(host)};
}

CommandLine PingCommand(const Ipv4Bytes& address)
{
    return {"ping", "-c", "1", "-W", "2", IpText(address)};
}

CommandLine ArpEntryCommand(const Ipv4Bytes& address, const MacBytes& mac, const std::string& interfaceName)
{
    return {"ip", "neigh", "replace", IpText(address), "lladdr", MacWithColons(mac), "dev", interfaceName,
            "nud", "permanent"};
}

CommandLine ArpRemovalCommand(const Ipv4Bytes& address, const std::string& interfaceName)
{
    return {"ip", "neigh", "del", IpText(address), "dev", interfaceName};
}

} // namespace nicfw
