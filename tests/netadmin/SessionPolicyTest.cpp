// The session's policy on a host given as a table: what a member of the
// group may ask for, and the rule named in each refusal.
#include "netadmin/EntryUndo.h"
#include "netadmin/SessionPolicy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

namespace nicfw::netadmin {
namespace {

using ::testing::HasSubstr;

// Interface indexes of the fake host's links. Next hops, addresses and neighbour entries name
// their link by these numbers.
constexpr unsigned kLo = 1, kBr0 = 2, kVpn0 = 3, kEth1 = 4;
// The requests ask for kCardMac. kAdminMac is the MAC on the administrator's entries, so a request
// with kAdminMac matches them and one with kCardMac does not.
constexpr MacBytes kCardMac{0x02, 0, 0, 0x12, 0x34, 0x56};
constexpr MacBytes kAdminMac{0x02, 0, 0, 0, 0, 0x09};
constexpr MacBytes kOtherMac{0x02, 0, 0, 0, 0, 0x77};

// A route with one next hop on interface `index` and no gateway. The table defaults to main, and
// every other field keeps what a default NetFacts::Route holds.
NetFacts::Route OnLink(Ipv4Bytes destination, int length, unsigned index, std::uint32_t table = kMainTable)
{
    NetFacts::Route route;
    route.table = table;
    route.destination = destination;
    route.prefixLength = length;
    route.nextHops = {{index, std::nullopt, false}};
    return route;
}

// The same route with a gateway on its single next hop.
NetFacts::Route Via(Ipv4Bytes destination, int length, Ipv4Bytes gateway, unsigned index,
                    std::uint32_t table = kMainTable)
{
    NetFacts::Route route = OnLink(destination, length, index, table);
    route.nextHops[0].gateway = gateway;
    return route;
}

// A host on br0 (10.77.0.1/16, default via 10.77.255.254) with an
// administrator's static entry, on-link /32 and via-gateway /32, a VPN on
// vpn0 in table 100, a second LAN on eth1 and a multipath route in table 200.
NetFacts LabHost()
{
    NetFacts facts;
    facts.links = {{kLo, "lo"}, {kBr0, "br0"}, {kVpn0, "vpn0"}, {kEth1, "eth1"}};
    facts.addresses = {{kLo, {127, 0, 0, 1}, 8, false},
                       {kBr0, {10, 77, 0, 1}, 16, false},
                       {kBr0, {10, 77, 0, 2}, 16, true},
                       {kVpn0, {10, 50, 0, 1}, 32, false},
                       {kEth1, {192, 168, 5, 1}, 24, false}};
    // A local-table entry of type RTN_LOCAL for br0's own address.
    NetFacts::Route local = OnLink({10, 77, 0, 1}, 32, kBr0, RT_TABLE_LOCAL);
    local.type = RTN_LOCAL;
    NetFacts::Route multipath = Via({10, 88, 0, 0}, 16, {10, 77, 0, 50}, kBr0, 200);
    multipath.nextHops.push_back({kBr0, Ipv4Bytes{10, 77, 0, 51}, false});
    NetFacts::Route blackhole = OnLink({10, 99, 0, 0}, 16, 0);
    blackhole.type = RTN_BLACKHOLE;
    blackhole.nextHops.clear();
    facts.routes = {Via({0, 0, 0, 0}, 0, {10, 77, 255, 254}, kBr0),
                    OnLink({10, 77, 0, 0}, 16, kBr0),
                    OnLink({10, 77, 3, 3}, 32, kBr0),
                    Via({192, 168, 1, 20}, 32, {10, 77, 255, 254}, kBr0),
                    OnLink({100, 64, 0, 0}, 10, kBr0),
                    OnLink({10, 60, 0, 0}, 16, kVpn0, 100),
                    OnLink({192, 168, 5, 0}, 24, kEth1),
                    Via({0, 0, 0, 0}, 0, {10, 50, 0, 9}, kVpn0, 100),
                    multipath,
                    blackhole,
                    local};
    facts.neighbours = {{kBr0, {10, 77, 0, 9}, NUD_PERMANENT, kAdminMac},
                        {kBr0, {10, 77, 0, 10}, NUD_STALE, kOtherMac},
                        {kBr0, {10, 77, 0, 11}, NUD_NOARP, kAdminMac},
                        {kBr0, {10, 77, 0, 12}, NUD_FAILED, std::nullopt},
                        {kEth1, {10, 77, 0, 13}, NUD_PERMANENT, kAdminMac}};
    return facts;
}

SessionScope OnBr0()
{
    SessionScope scope;
    scope.index = kBr0;
    scope.interfaceName = "br0";
    scope.source = {10, 77, 0, 1};
    scope.allowed = {{{198, 51, 100, 0}, 24}};
    return scope;
}

// One row: the request line as a member sends it, the kind expected, and text that the refusal
// reason must contain.
struct Case {
    const char* request;
    Decision::Kind kind;
    const char* reason; // part of it, for a refusal
};

// Refuse names the rule that was broken. Use means an entry already does what is asked and is left
// as it is. Make means the session changes the host's tables: it adds, replaces or deletes an
// entry.
constexpr auto kRefuse = Decision::Kind::Refuse;
constexpr auto kUse = Decision::Kind::Use;
constexpr auto kMake = Decision::Kind::Make;

const Case kCases[] = {
    // Cards the session may reach.
    {"route 10.77.1.20", kMake, ""},
    {"route 11.22.33.44", kMake, ""},
    {"route 172.31.0.1", kMake, ""},
    {"route 169.254.7.7", kMake, ""},
    {"route 100.64.1.1", kMake, ""}, // on-link on br0
    {"route 198.51.100.7", kMake, ""}, // the administrator's allow line
    {"route 10.99.1.1", kMake, ""},  // a blackhole is no route through another interface
    {"neigh 10.77.1.20 02:00:00:12:34:56", kMake, ""},
    {"neigh 10.77.0.10 02:00:00:12:34:56", kMake, ""}, // a learnt entry is replaced
    {"neigh 10.77.0.12 02:00:00:12:34:56", kMake, ""},
    {"neigh 10.77.0.13 02:00:00:12:34:56", kMake, ""}, // eth1's entry is not br0's
    // The administrator's own entries that already do what is asked.
    {"route 10.77.3.3", kUse, ""},
    {"neigh 10.77.0.9 02:00:00:00:00:09", kUse, ""},
    {"neigh 10.77.0.11 02:00:00:00:00:09", kUse, ""},
    // Never the host's own, a subnet's ends, a gateway or a special address.
    {"route 10.77.0.1", kRefuse, "10.77.0.1 is an address of this host (dev br0)"},
    {"route 10.77.0.2", kRefuse, "10.77.0.2 is an address of this host (dev br0)"},
    {"neigh 192.168.5.1 02:00:00:12:34:56", kRefuse, "is an address of this host (dev eth1)"},
    {"route 10.77.255.255", kRefuse, "10.77.255.255 is the broadcast address of 10.77.0.0/16 (dev br0)"},
    {"route 10.77.0.0", kRefuse, "10.77.0.0 is the network address of 10.77.0.0/16 (dev br0)"},
    {"route 192.168.5.255", kRefuse, "the broadcast address of 192.168.5.0/24 (dev eth1)"},
    {"neigh 10.77.255.254 02:00:00:12:34:56", kRefuse,
     "10.77.255.254 is a gateway of the host (table main); a card is never one"},
    {"route 10.50.0.9", kRefuse, "10.50.0.9 is a gateway of the host (table 100)"},
    {"route 10.77.0.51", kRefuse, "10.77.0.51 is a gateway of the host (table 200)"},
    {"route 127.0.0.2", kRefuse, "is a loopback address"},
    {"route 0.1.2.3", kRefuse, "is in 0.0.0.0/8"},
    {"route 224.0.0.1", kRefuse, "is a multicast address"},
    {"route 255.255.255.255", kRefuse, "255.255.255.255 is the broadcast address"},
    // Only the allowed ranges.
    {"route 8.8.8.8", kRefuse, "8.8.8.8 is outside the ranges a card may have"},
    {"neigh 11.22.33.45 02:00:00:12:34:56", kRefuse, "is outside the ranges"},
    // Never past a more specific route through another interface.
    {"route 10.60.1.1", kRefuse, "10.60.1.1 is reached through 10.60.0.0/16 dev vpn0 table 100, not br0"},
    {"route 192.168.5.20", kRefuse, "is reached through 192.168.5.0/24 dev eth1, not br0"},
    // Nothing made by someone else is replaced or deleted.
    {"route 192.168.1.20", kRefuse,
     "192.168.1.20/32 via 10.77.255.254 dev br0 is not the session's; it is never replaced"},
    {"neigh 10.77.0.9 02:00:00:12:34:56", kRefuse,
     "10.77.0.9 lladdr 02:00:00:00:00:09 PERMANENT dev br0 is not the session's; it is never replaced"},
    {"neigh 10.77.0.11 02:00:00:12:34:56", kRefuse, "NOARP dev br0 is not the session's"},
    {"del-neigh 10.77.0.9", kRefuse, "PERMANENT dev br0 is not the session's; only its own entries are deleted"},
    {"del-neigh 10.77.0.10", kRefuse, "STALE dev br0 is not the session's"},
    {"del-neigh 10.77.1.30", kRefuse, "10.77.1.30 has no neighbour entry on br0"},
};

// Every row is decided with an empty MadeEntries, so the session owns nothing and only the host's
// entries decide.
TEST(SessionPolicy, DecidesEachRequestByTheRulesOnAGivenHost)
{
    const NetFacts facts = LabHost();
    const SessionScope scope = OnBr0();
    const MadeEntries nothing;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.request);
        const std::optional<Request> request = ParseRequest(c.request, nullptr);
        // ASSERT_TRUE ends the whole test at the first row that does not parse.
        ASSERT_TRUE(request);
        const Decision decision = Decide(*request, facts, scope, nothing);
        // On a wrong kind the reason is printed, which shows the rule that fired.
        EXPECT_EQ(decision.kind, c.kind) << decision.reason;
        // An empty expected string matches any reason, so the Use and Make rows rely on the next
        // check.
        EXPECT_THAT(decision.reason, HasSubstr(c.reason));
        // A reason is given exactly when the request is refused.
        EXPECT_EQ(decision.reason.empty(), c.kind != kRefuse);
    }
}

TEST(SessionPolicy, WithoutTheAllowLineTheSameAddressIsOutside)
{
    SessionScope scope = OnBr0();
    scope.allowed.clear();
    const Decision decision = Decide(*ParseRequest("route 198.51.100.7", nullptr), LabHost(), scope, {});
    EXPECT_EQ(decision.kind, kRefuse);
    EXPECT_THAT(decision.reason, HasSubstr("the allow lines of /etc/nicfw/netadmin.conf"));
}

// Its own entries a session may replace, even with another MAC, and delete;
// an entry of its that someone has since replaced is no longer its own.
TEST(SessionPolicy, ASessionReplacesAndDeletesOnlyWhatItMade)
{
    NetFacts facts = LabHost();
    facts.neighbours.push_back({kBr0, {11, 22, 33, 44}, NUD_PERMANENT, kCardMac});
    facts.neighbours.push_back({kBr0, {10, 77, 1, 22}, NUD_PERMANENT, kAdminMac});
    MadeEntries made;
    made.Apply({Change::Kind::AddNeighbour, {11, 22, 33, 44}, {}, kCardMac});
    made.Apply({Change::Kind::AddNeighbour, {10, 77, 1, 22}, {}, kCardMac});
    const SessionScope scope = OnBr0();
    const auto decide = [&](const char* line) { return Decide(*ParseRequest(line, nullptr), facts, scope, made); };

    // For its own entry, a new MAC is a Make, the same MAC is a Use, and a delete is a Make.
    EXPECT_EQ(decide("neigh 11.22.33.44 02:00:00:00:00:77").kind, kMake);
    EXPECT_EQ(decide("neigh 11.22.33.44 02:00:00:12:34:56").kind, kUse);
    EXPECT_EQ(decide("del-neigh 11.22.33.44").kind, kMake);
    // The entry someone replaced is refused both for a new replace and for a delete.
    EXPECT_EQ(decide("neigh 10.77.1.22 02:00:00:12:34:56").kind, kRefuse);
    EXPECT_EQ(decide("del-neigh 10.77.1.22").kind, kRefuse);
}

TEST(SessionPolicy, TheRestartAddressIsRefusedWhereAnotherRouteOrTheHostHasIt)
{
    NetFacts facts = LabHost();
    facts.routes.push_back(OnLink({11, 0, 0, 0}, 8, kVpn0));
    EXPECT_EQ(Decide(*ParseRequest("route 11.22.33.44", nullptr), facts, OnBr0(), {}).kind, kRefuse);
    facts = LabHost();
    facts.addresses.push_back({kEth1, {11, 22, 33, 44}, 32, false});
    EXPECT_EQ(Decide(*ParseRequest("route 11.22.33.44", nullptr), facts, OnBr0(), {}).kind, kRefuse);
}

// One route added beside LabHost's, and the Holding that HoldsRoute must report for the session's
// route.
struct HoldingCase {
    const char* name;
    NetFacts::Route route;
    Holding expected;
};

// The undo deletes only what the host holds exactly as the session made it.
TEST(EntryUndo, AnEntryIsTheSessionsOnlyWhileTheHostHoldsItExactly)
{
    MadeEntries made;
    made.Apply({Change::Kind::AddRoute, {10, 77, 1, 20}, {10, 77, 0, 1}, {}});
    const MadeEntries::Entry& route = made.Entries().front();
    NetFacts::Route exact = OnLink({10, 77, 1, 20}, 32, kBr0);
    exact.source = Ipv4Bytes{10, 77, 0, 1};
    NetFacts::Route otherSource = exact;
    otherSource.source = Ipv4Bytes{10, 77, 0, 2};
    NetFacts::Route metric = exact;
    metric.metric = 5;
    NetFacts::Route otherTable = exact;
    otherTable.table = 100;
    NetFacts::Route gateway = Via({10, 77, 1, 20}, 32, {10, 77, 0, 50}, kBr0);
    gateway.source = exact.source;
    const HoldingCase cases[] = {
        {"as made", exact, Holding::Exactly},
        {"another source", otherSource, Holding::Other},
        {"another metric", metric, Holding::Other},
        {"through a gateway", gateway, Holding::Other},
        {"another interface", OnLink({10, 77, 1, 20}, 32, kEth1), Holding::Other},
        {"in another table only", otherTable, Holding::Nothing},
        {"a network route", OnLink({10, 77, 1, 0}, 24, kBr0), Holding::Nothing},
    };
    for (const HoldingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh LabHost for each case, so only one extra route is present.
        NetFacts facts = LabHost();
        facts.routes.push_back(c.route);
        EXPECT_EQ(HoldsRoute(facts, kBr0, route), c.expected);
    }
    NetFacts facts = LabHost();
    facts.routes.push_back(exact);
    // The undo names the /32, the interface and the source, just as the route was made.
    EXPECT_EQ(UndoCommand(facts, kBr0, "br0", route),
              (CommandLine{"route", "del", "10.77.1.20/32", "dev", "br0", "src", "10.77.0.1"}));

    // A neighbour entry: PERMANENT with any MAC the session set since its last delete.
    made.Apply({Change::Kind::AddNeighbour, {10, 77, 1, 20}, {}, kCardMac});
    // Two adds of the same address with different MACs leave one record that accepts either MAC,
    // so both PERMANENT entries below are Exactly.
    made.Apply({Change::Kind::AddNeighbour, {10, 77, 1, 20}, {}, kOtherMac});
    const MadeEntries::Entry& neighbour = *made.Neighbour({10, 77, 1, 20});
    // An entry with another MAC, or in any state but PERMANENT, is Other. An entry on eth1 is
    // Nothing, because only br0 is examined.
    const std::pair<NetFacts::Neighbour, Holding> neighbours[] = {
        {{kBr0, {10, 77, 1, 20}, NUD_PERMANENT, kCardMac}, Holding::Exactly},
        {{kBr0, {10, 77, 1, 20}, NUD_PERMANENT, kOtherMac}, Holding::Exactly},
        {{kBr0, {10, 77, 1, 20}, NUD_PERMANENT, kAdminMac}, Holding::Other},
        {{kBr0, {10, 77, 1, 20}, NUD_REACHABLE, kCardMac}, Holding::Other},
        {{kEth1, {10, 77, 1, 20}, NUD_PERMANENT, kCardMac}, Holding::Nothing},
    };
    for (const auto& [entry, expected] : neighbours) {
        SCOPED_TRACE(NeighbourText(facts, entry));
        NetFacts withEntry = LabHost();
        withEntry.neighbours.push_back(entry);
        EXPECT_EQ(HoldsNeighbour(withEntry, kBr0, neighbour), expected);
    }
    // Deleting a neighbour needs only its address and interface, so no MAC appears, whichever MAC
    // the host holds.
    EXPECT_EQ(UndoCommand(facts, kBr0, "br0", neighbour), (CommandLine{"neigh", "del", "10.77.1.20", "dev", "br0"}));
}

} // namespace
} // namespace nicfw::netadmin
