#pragma once

#include "hostnet/HostCommands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nicfw::netadmin {

// The host's IPv4 interfaces, addresses, routes and neighbour entries as
// the kernel listed them, for the session's checks. Interfaces are matched
// by index; a name only says which index an ip command line reaches.
struct NetFacts {
    struct Link {
        unsigned index = 0;
        std::string name;
    };
    struct Address {
        unsigned index = 0;
        Ipv4Bytes address{};
        int prefixLength = 32;
        bool secondary = false;
    };
    struct NextHop {
        unsigned index = 0;                // 0: none given
        std::optional<Ipv4Bytes> gateway;  // an IPv4 gateway
        bool otherGateway = false;         // a gateway of another family (RTA_VIA)
    };
    struct Route {
        std::uint32_t table = 254;  // RT_TABLE_MAIN
        Ipv4Bytes destination{};
        int prefixLength = 0;
        std::uint8_t type = 1;      // RTN_UNICAST
        std::uint32_t metric = 0;
        std::optional<Ipv4Bytes> source;
        std::vector<NextHop> nextHops; // one for a plain route, several for multipath
    };
    struct Neighbour {
        unsigned index = 0;
        Ipv4Bytes address{};
        std::uint16_t state = 0; // NUD_*
        std::optional<MacBytes> mac;
    };

    std::vector<Link> links;
    std::vector<Address> addresses;
    std::vector<Route> routes;
    std::vector<Neighbour> neighbours;

    // The name of an index, "" when there is no such interface.
    std::string NameOf(unsigned index) const;
    // The index of a name, 0 when there is none.
    unsigned IndexOf(const std::string& name) const;
};

inline constexpr std::uint32_t kMainTable = 254;
inline constexpr std::uint8_t kUnicastRoute = 1;
inline constexpr std::uint16_t kNudPermanent = 0x80;
inline constexpr std::uint16_t kNudNoArp = 0x40;

// "main", "local", "default" or the number.
std::string TableName(std::uint32_t table);
// A route as ip shows it, for refusals: "192.168.1.20/32 via 10.0.0.1 dev
// eth0 metric 5", with "table N" when not the main table.
std::string RouteText(const NetFacts& facts, const NetFacts::Route& route);
// "10.77.0.9 lladdr 02:00:00:00:00:09 PERMANENT dev eth0".
std::string NeighbourText(const NetFacts& facts, const NetFacts::Neighbour& neighbour);

// The first of `bits` leading bits of `a` and `b` agree.
bool SamePrefix(const Ipv4Bytes& a, const Ipv4Bytes& b, int bits);

// Lists them over rtnetlink. nullopt with the reason in `why` when a dump
// fails; reading needs no privilege.
std::optional<NetFacts> ReadNetFacts(std::string* why);

} // namespace nicfw::netadmin
