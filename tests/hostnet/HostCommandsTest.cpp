/*
 * Tests the builders that turn card and host addresses into ip and ping argument vectors, and the
 * parsers for MAC and IPv4 text. Each command is pinned argument by argument, and each text the
 * parsers must refuse is listed.
 */
#include "hostnet/HostCommands.h"

#include <gtest/gtest.h>

namespace nicfw::test {
namespace {

TEST(HostCommands, AreTheIproute2AndIputilsForms)
{
    const Ipv4Bytes card{10, 77, 0, 5};
    const Ipv4Bytes host{10, 77, 0, 1};
    // In the neighbour command, the bytes print as lower-case hex joined by colons.
    const MacBytes mac{0x00, 0x00, 0x4c, 0xab, 0x02, 0x03};
    EXPECT_EQ(HostRouteCommand(card, host, "br0"),
              (CommandLine{"ip", "route", "replace", "10.77.0.5/32", "dev", "br0", "src", "10.77.0.1"}));
    EXPECT_EQ(PingCommand(card), (CommandLine{"ping", "-c", "1", "-W", "2", "10.77.0.5"}));
    EXPECT_EQ(ArpEntryCommand(card, mac, "br0"),
              (CommandLine{"ip", "neigh", "replace", "10.77.0.5", "lladdr", "00:00:4c:ab:02:03", "dev", "br0", "nud",
                           "permanent"}));
    EXPECT_EQ(ArpRemovalCommand({11, 22, 33, 44}, "br0"),
              (CommandLine{"ip", "neigh", "del", "11.22.33.44", "dev", "br0"}));
}

TEST(HostCommands, MacTextsParseOnlyInTheListForm)
{
    struct Case {
        const char* text;
        bool valid;
    };
    // Only six two-digit hex groups joined by hyphens are accepted, in either letter case; colons,
    // a missing or extra digit, a non-hex digit and trailing words are refused.
    const Case cases[] = {
        {"00-00-4c-01-02-03", true},
        {"00-00-4C-01-02-FF", true},
        {"00:00:4c:01:02:03", false},
        {"00-00-4c-01-02", false},
        {"00-00-4c-01-02-030", false},
        {"00-00-4c-01-02-0g", false},
        {"0-00-4c-01-02-03x", false},
        {"00-00-4c-01-02-03 dev lo", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseMacText(c.text).has_value(), c.valid) << c.text;
    EXPECT_EQ(*ParseMacText("00-00-4C-01-02-ff"), (MacBytes{0x00, 0x00, 0x4c, 0x01, 0x02, 0xff}));
}

TEST(HostCommands, AddressTextsParseOnlyAsDottedDecimal)
{
    EXPECT_EQ(*ParseIpv4("11.22.33.44"), (Ipv4Bytes{11, 22, 33, 44}));
    // Too few parts, trailing words, an octet over 255, a sign and a host name are all refused,
    // and so is a null pointer.
    for (const char* bad : {"", "11.22.33", "11.22.33.44 dev lo", "11.22.33.256", "-1.2.3.4", "host.example"})
        EXPECT_FALSE(ParseIpv4(bad).has_value()) << bad;
    EXPECT_FALSE(ParseIpv4(nullptr).has_value());
}

} // namespace
} // namespace nicfw::test
