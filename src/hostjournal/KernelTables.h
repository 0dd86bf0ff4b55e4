#pragma once

#include "hostnet/HostCommands.h"

#include <optional>
#include <string>

namespace nicfw {

// A host route as the download's route command would meet it: the main
// table's route to exactly DEST/32 with metric 0, the one that
// "ip route replace DEST/32" replaces.
struct HostRouteEntry {
    bool present = false;
    std::string interfaceName;
    std::optional<Ipv4Bytes> source;
    // Only an on-link route through one interface can be written again
    // with the route command; a gateway or several next hops cannot.
    bool onLink = true;
};

// A neighbour entry of one address on one interface. Only a static one
// (permanent or noarp) is the host's own configuration; a learnt entry is
// the kernel's cache, which it fills again by itself.
struct NeighbourEntry {
    bool present = false;
    bool isStatic = false;
    MacBytes mac{};
};

// Reads the host's route and neighbour tables. nullopt when they cannot be
// read; no right is needed for that.
class KernelTables {
public:
    virtual ~KernelTables() = default;
    virtual std::optional<HostRouteEntry> HostRoute(const Ipv4Bytes& destination) = 0;
    virtual std::optional<NeighbourEntry> Neighbour(const Ipv4Bytes& address, const std::string& interfaceName) = 0;
};

// Asks the kernel over rtnetlink (a dump of the table, filtered here).
class NetlinkTables final : public KernelTables {
public:
    std::optional<HostRouteEntry> HostRoute(const Ipv4Bytes& destination) override;
    std::optional<NeighbourEntry> Neighbour(const Ipv4Bytes& address, const std::string& interfaceName) override;
};

} // namespace nicfw
