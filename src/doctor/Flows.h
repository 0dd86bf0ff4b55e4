#pragma once

#include "doctor/Finding.h"
#include "hostnet/HostCommands.h"
#include "platform/HostNetworks.h"
#include "transfer/DataPorts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nicfw {

// What a host firewall is judged against: where the cards' packets come in.
struct FirewallContext {
    std::string interfaceName;  // "" when unknown: a match on it cannot be judged
    Ipv4Address hostAddress{};  // the packets' destination
    Ipv4Address lanNetwork{};   // the cards' addresses lie in lanNetwork/lanPrefix
    int lanPrefix = 0;
    DataPortRange dataPorts = kDefaultDataPorts;
};

// One packet a download needs to get in: a card's answer to discovery, or
// the first packet of its data connection to one port of the PORT listener.
struct FlowPacket {
    const char* l4 = "udp";        // "udp" or "tcp"
    std::optional<std::uint16_t> sport; // nullopt: the card picks it
    std::uint16_t dport = 0;
};

// The flows by name, as the judges report them.
inline constexpr char kAnswerFlow[] = "the cards' answers (UDP from port 8450 to 8451)";
std::string DataFlowName(const DataPortRange& ports);

// A match whose outcome the judge could work out, or could not.
enum class Tri { No, Yes, Unknown };

// Whether every address of the cards' LAN (`context`) lies in
// network/prefix (Yes), none does (No), or some do (Unknown).
Tri LanInPrefix(const FirewallContext& context, const Ipv4Address& network, int prefix);
// Whether `address` lies in network/prefix.
bool InPrefix(const Ipv4Address& address, const Ipv4Address& network, int prefix);
// An interface name against a firewall's pattern, where a trailing `*`
// (nft) or `+` (iptables) stands for any rest. Unknown without a name.
Tri InterfaceMatches(const std::string& name, const std::string& pattern);

// The verdict of a judge over both flows.
struct FirewallJudgement {
    Verdict verdict = Verdict::Unknown;
    std::string line;
    std::string fix;
};

} // namespace nicfw
