/*
 * Address arithmetic and interface-pattern matching shared by both firewall judges. The answers
 * are three-valued, so a judge can say Unknown when the cards' LAN only partly lies in a rule's
 * prefix or when the interface name is not known.
 */
#include "doctor/Flows.h"

namespace nicfw {
namespace {

std::uint32_t HostOrder(const Ipv4Address& address)
{
    return (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) | (std::uint32_t{address[2]} << 8)
        | address[3];
}

std::uint32_t Mask(int prefix)
{
    // The two edge cases avoid a shift by 32, which is undefined. For example, prefix 24 gives
    // ~0xff, which is 0xffffff00.
    return prefix <= 0 ? 0 : prefix >= 32 ? 0xffffffffu : ~((1u << (32 - prefix)) - 1);
}

} // namespace

std::string DataFlowName(const DataPortRange& ports)
{
    return "their data connections (TCP to " + std::to_string(ports.first) + "-" + std::to_string(ports.last) + ")";
}

bool InPrefix(const Ipv4Address& address, const Ipv4Address& network, int prefix)
{
    return (HostOrder(address) & Mask(prefix)) == (HostOrder(network) & Mask(prefix));
}

Tri LanInPrefix(const FirewallContext& context, const Ipv4Address& network, int prefix)
{
    // Two prefixes either nest or do not meet.
    if (prefix <= context.lanPrefix)
        return InPrefix(context.lanNetwork, network, prefix) ? Tri::Yes : Tri::No;
    return InPrefix(network, context.lanNetwork, context.lanPrefix) ? Tri::Unknown : Tri::No;
}

Tri InterfaceMatches(const std::string& name, const std::string& pattern)
{
    if (name.empty())
        return Tri::Unknown;
    // "eth*" and "eth+" keep the stem "eth" and match "eth0" by prefix. A pattern without such an
    // ending must match exactly.
    if (!pattern.empty() && (pattern.back() == '*' || pattern.back() == '+')) {
        const std::string stem = pattern.substr(0, pattern.size() - 1);
        return name.compare(0, stem.size(), stem) == 0 ? Tri::Yes : Tri::No;
    }
    return name == pattern ? Tri::Yes : Tri::No;
}

} // namespace nicfw
