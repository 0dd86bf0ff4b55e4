/*
 * Tests the collection of host network facts: gateways parsed from kernel route-table text, and
 * the local-address, subnet-end and gateway lists. IsLocal and IsReserved check an address against
 * those lists. ParseRouteGateways is fed a fixed table, and ReadHostNetworks reads a bridge set up
 * in a private namespace. A missing route file must leave only the gateways empty.
 */
#include "platform/HostNetworks.h"

#include "support/NetNamespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nicfw {
namespace {

// Rows whose gateway is 00000000 give nothing, and FEFF4D0A appears twice but is expected once.
// The last two rows are malformed and must be skipped, so the result holds exactly two gateways.
TEST(HostNetworks, GatewaysFromTheKernelsRouteTable)
{
    // As /proc/net/route prints them on a little-endian machine: the
    // address's bytes read as one 32-bit number.
    const std::string table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "br0\t00000000\tFEFF4D0A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
        "br0\t00004D0A\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
        "eth1\t0000A8C0\t0101A8C0\t0003\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "eth2\t00000000\tFEFF4D0A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "bad\tline\n"
        "bad\t00000000\tXYZ00000\t0003\n";
    // Each expected address is built like the kernel's own: converted to network order with htonl,
    // then copied byte for byte into the four-byte array.
    std::vector<Ipv4Address> expected;
    for (std::uint32_t value : {0x0A4DFFFEu, 0xC0A80101u}) {
        // The kernel's number is the address in network order, as stored.
        const std::uint32_t stored = htonl(value);
        Ipv4Address bytes;
        std::memcpy(bytes.data(), &stored, 4);
        expected.push_back(bytes);
    }
    // The texts above are those of a little-endian machine.
    if (htonl(1) != 1)
        EXPECT_EQ(ParseRouteGateways(table), expected);
    else
        GTEST_SKIP() << "the table is written for a little-endian machine";
}

TEST(HostNetworks, NoGatewaysInAnEmptyRouteTable)
{
    EXPECT_TRUE(ParseRouteGateways("").empty());
    // A header alone yields no gateways, like empty input.
    EXPECT_TRUE(ParseRouteGateways("Iface\tDestination\tGateway\n").empty());
}

TEST(HostNetworks, ReservedAddresses)
{
    HostNetworks host;
    // IsReserved is true for local addresses, subnet ends and gateways alike, while IsLocal is
    // true only for localAddresses; the cases check each list plus two addresses on none.
    host.localAddresses = {{10, 77, 0, 1}};
    host.subnetEnds = {{10, 77, 0, 0}, {10, 77, 255, 255}};
    host.gateways = {{10, 77, 255, 254}};
    struct Case {
        Ipv4Address address;
        bool local;
        bool reserved;
    };
    const Case cases[] = {
        {{10, 77, 0, 1}, true, true},      {{10, 77, 0, 0}, false, true},   {{10, 77, 255, 255}, false, true},
        {{10, 77, 255, 254}, false, true}, {{10, 77, 1, 20}, false, false}, {{11, 22, 33, 44}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host.IsLocal(c.address), c.local);
        EXPECT_EQ(host.IsReserved(c.address), c.reserved);
    }
}

// True when `address` occurs anywhere in `list`.
bool Has(const std::vector<Ipv4Address>& list, Ipv4Address address)
{
    return std::find(list.begin(), list.end(), address) != list.end();
}

TEST(HostNetworks, ReadFromTheKernelOfAPrivateNamespace)
{
    test::ScopedNetNamespace ns;
    NICFW_REQUIRE_NETNS(ns);
    // A bridge needs no peer. It holds a /16, which yields both subnet ends, and a /32, which
    // yields none.
    ASSERT_TRUE(test::RunIp({"link", "add", "d0", "type", "bridge"}));
    ASSERT_TRUE(test::RunIp({"addr", "add", "10.77.0.1/16", "dev", "d0"}));
    ASSERT_TRUE(test::RunIp({"addr", "add", "192.0.2.9/32", "dev", "d0"}));
    ASSERT_TRUE(test::RunIp({"link", "set", "d0", "up"}));
    ASSERT_TRUE(test::RunIp({"route", "add", "default", "via", "10.77.255.254", "dev", "d0"}));
    ASSERT_TRUE(test::RunIp({"route", "add", "198.51.100.0/24", "via", "10.77.3.3", "dev", "d0"}));

    const HostNetworks host = ReadHostNetworks();
    EXPECT_TRUE(Has(host.localAddresses, {10, 77, 0, 1}));
    EXPECT_TRUE(Has(host.localAddresses, {192, 0, 2, 9}));
    EXPECT_TRUE(Has(host.localAddresses, {127, 0, 0, 1}));
    EXPECT_TRUE(Has(host.subnetEnds, {10, 77, 0, 0}));
    EXPECT_TRUE(Has(host.subnetEnds, {10, 77, 255, 255}));
    // Loopback's /8 broadcast is counted among the subnet ends too.
    EXPECT_TRUE(Has(host.subnetEnds, {127, 255, 255, 255}));
    // A /32 has no network or broadcast address of its own.
    EXPECT_FALSE(Has(host.subnetEnds, {192, 0, 2, 9}));
    EXPECT_EQ(host.gateways.size(), 2u);
    EXPECT_TRUE(Has(host.gateways, {10, 77, 255, 254}));
    EXPECT_TRUE(Has(host.gateways, {10, 77, 3, 3}));
    EXPECT_FALSE(host.IsReserved({10, 77, 1, 20}));

    // Without the route table only the gateways are missing.
    const HostNetworks partial = ReadHostNetworks("/nonexistent/route");
    EXPECT_TRUE(partial.gateways.empty());
    EXPECT_EQ(partial.localAddresses, host.localAddresses);
}

} // namespace
} // namespace nicfw
