#pragma once

#include "doctor/DoctorHost.h"
#include "doctor/Finding.h"
#include "doctor/Flows.h"

#include <optional>
#include <string>
#include <vector>

namespace nicfw {

// The checks of `doctor`, one file each, in the order the runner calls them.

// The interface a run would use: the one named (--interface), else the one
// that holds the host address the routes pick; `chosen` is set when usable.
Finding CheckInterface(const std::string& requested, const std::vector<LocalInterface>& interfaces,
                       const std::optional<Ipv4Address>& hostAddress, std::optional<LocalInterface>& chosen);

// The right to change routes: the helper, and whether a session of it opens.
Finding CheckChangeRight(const HostChangeRight& right, const std::optional<std::string>& sessionProblem);

Finding CheckStateFolder(const std::string& folder, const std::optional<std::string>& problem);

// nicfw.inf and the image it names: two findings.
std::vector<Finding> CheckDescription(bool read, const FirmwareDescription& description, const std::string& folder,
                                      const std::optional<std::string>& imageProblem);

// How many cards answered, and whether some answered from the subnet of
// another interface than the chosen one.
Finding CheckDiscovery(const DiscoveryRound& round, const std::optional<LocalInterface>& chosen,
                       const std::vector<LocalInterface>& interfaces);

// The host firewall, read with nft and iptables-save when this process may;
// otherwise a finding that says it could not, and the empirical hint.
std::vector<Finding> CheckFirewall(DoctorHost& host, const std::optional<LocalInterface>& chosen,
                                   const DiscoveryRound& round);

// The neighbours of `interfaceName` that answer ARP (REACHABLE, STALE,
// DELAY, PROBE) in the output of `ip -j neigh show`.
int CountAnsweringNeighbours(const std::string& ipJson, const std::string& interfaceName);

} // namespace nicfw
